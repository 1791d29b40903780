/*
 * Walks the import and delay-load tables of a mapped PE image and swaps single table entries, so
 * that a module's calls to an imported function reach a replacement. The header check comes first
 * and gives the entry width and image size; both walks then collect slots through bounds-checked
 * reads. A search picks one slot by its current value or by name, and a plain memory write
 * replaces it. On Windows the same steps run on a loaded module, with the page protection lifted
 * around the write.
 */
#include "GUI/Windows.ImportPatch.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lorimand {
namespace {

// Bounds-checked little-endian reads; a read outside the image answers nullopt.
struct TImage {
  const uint8_t* Data;
  size_t Size;
  // Comparing against Size - offset avoids a sum that could wrap for a huge offset. With Size 100,
  // offset 98 and length 4, the test is 4 <= 2 and the read is refused.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= Size && length <= Size - offset; }
  std::optional<uint32_t> U16(uint64_t o) const {
    if (!Has(o, 2)) return std::nullopt;
    return static_cast<uint32_t>(Data[o] | (Data[o + 1] << 8));
  }
  std::optional<uint32_t> U32(uint64_t o) const {
    if (!Has(o, 4)) return std::nullopt;
    uint32_t v;
    // Copied rather than dereferenced, because offsets taken from the image need not be aligned.
    std::memcpy(&v, Data + o, 4);
    return v;
  }
  std::optional<uint64_t> Slot(uint64_t o, int width) const {
    if (width == 4) {
      auto v = U32(o);
      if (!v) return std::nullopt;
      return *v;
    }
    if (!Has(o, 8)) return std::nullopt;
    uint64_t v;
    std::memcpy(&v, Data + o, 8);
    return v;
  }
  // A NUL-terminated ASCII text at `o`, at most 512 bytes; nullopt when unterminated.
  std::optional<std::string> Text(uint64_t o) const {
    if (o >= Size) return std::nullopt;
    // The terminator counts towards the 512 bytes, so the longest text accepted has 511
    // characters.
    size_t limit = std::min<size_t>(Size - o, 512);
    const void* end = std::memchr(Data + o, 0, limit);
    if (!end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(Data + o), static_cast<const uint8_t*>(end) - (Data + o));
  }
};

// Folds only A to Z, so the result does not depend on the locale. The searches use it for library
// names and, where they match by name, for function names too.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Data directory k: its relative address and size, or nullopt when missing.
std::optional<std::pair<uint32_t, uint32_t>> Directory(const TImage& img, int k) {
  auto e_lfanew = img.U32(0x3C);
  if (!e_lfanew) return std::nullopt;
  uint64_t pe = *e_lfanew;
  auto sizeOfOptional = img.U16(pe + 20);
  auto magic = img.U16(pe + 24);
  if (!sizeOfOptional || !magic) return std::nullopt;
  uint64_t opt = pe + 24;
  uint64_t countAt = *magic == 0x10B ? opt + 92 : opt + 108;
  uint64_t dirs = *magic == 0x10B ? opt + 96 : opt + 112;
  auto count = img.U32(countAt);
  if (!count || static_cast<uint32_t>(k) >= *count) return std::nullopt;
  uint64_t at = dirs + 8ull * k;
  // The count alone is not enough: the entry must also lie within the optional header's declared
  // size, or section headers could be read as a directory.
  if (at + 8 > opt + *sizeOfOptional) return std::nullopt;
  auto rva = img.U32(at), size = img.U32(at + 4);
  if (!rva || !size || *rva == 0) return std::nullopt;
  return std::make_pair(*rva, *size);
}

constexpr size_t kMaxEntries = 1 << 16;  // per table: a cycle-free bound on a damaged image

void WalkImports(const TImage& img, int width, std::vector<TImportSlot>& out) {
  auto dir = Directory(img, 1);
  if (!dir) return;
  // The top bit of an entry marks an import by ordinal, with the number in the low 16 bits:
  // 0x80000010 in a 4-byte entry is ordinal 16.
  const uint64_t ordinalFlag = width == 4 ? 0x80000000ull : 0x8000000000000000ull;
  for (size_t d = 0; d < kMaxEntries; ++d) {
    uint64_t at = dir->first + 20ull * d;
    // Descriptors are 20 bytes long: name table at 0, library name at 12, address table at 16. A
    // zero address table ends the list.
    auto lookup = img.U32(at), name = img.U32(at + 12), first = img.U32(at + 16);
    if (!lookup || !name || !first || *first == 0) return;
    auto library = img.Text(*name);
    if (!library) continue;
    // The name table when there is one (the address table already holds addresses
    // once the loader bound it), else the address table itself.
    uint64_t names = *lookup ? *lookup : *first;
    for (size_t i = 0; i < kMaxEntries; ++i) {
      // Both tables run in parallel: entry i of the name table describes slot i of the address
      // table. The recorded offset is that of the address slot, since calls go through it.
      uint64_t slotAt = *first + uint64_t(width) * i;
      auto slot = img.Slot(slotAt, width);
      auto entry = img.Slot(names + uint64_t(width) * i, width);
      if (!slot || !entry) break;  // runs outside the image: the rest is not trusted
      if (*slot == 0 && *entry == 0) break;
      TImportSlot s{*library, {}, 0, static_cast<size_t>(slotAt), width, false};
      if (*entry & ordinalFlag) {
        s.Ordinal = static_cast<uint32_t>(*entry & 0xFFFF);
      } else if (*entry < img.Size) {
        // A two-byte hint precedes the name, hence the + 2.
        if (auto n = img.Text(*entry + 2)) s.Name = *n;
      }
      // The slot is kept even when no name could be read, because FindImportSlot matches by value
      // and does not need one.
      out.push_back(std::move(s));
    }
  }
}

void WalkDelayImports(const TImage& img, int width, std::vector<TImportSlot>& out) {
  auto dir = Directory(img, 13);
  if (!dir) return;
  const uint64_t ordinalFlag = width == 4 ? 0x80000000ull : 0x8000000000000000ull;
  for (size_t d = 0; d < kMaxEntries; ++d) {
    uint64_t at = dir->first + 32ull * d;
    // Delay-load descriptors are 32 bytes long: attributes at 0, library name at 4, address table
    // at 12, name table at 16.
    auto attributes = img.U32(at), name = img.U32(at + 4), iat = img.U32(at + 12), intab = img.U32(at + 16);
    if (!attributes || !name || !iat || !intab || *name == 0) return;
    // Only the relative-address form (attribute bit 0); the old absolute form is skipped.
    if (!(*attributes & 1)) continue;
    auto library = img.Text(*name);
    if (!library) continue;
    for (size_t i = 0; i < kMaxEntries; ++i) {
      uint64_t slotAt = *iat + uint64_t(width) * i;
      auto entry = img.Slot(*intab + uint64_t(width) * i, width);
      // The name table alone decides where the list ends. The address slot is only tested for
      // being inside the image, which ReadSlot and WriteSlot later rely on.
      if (!entry || *entry == 0 || !img.Slot(slotAt, width)) break;
      // Delay-load entries are searched by name only, so those imported by ordinal are left out.
      if (*entry & ordinalFlag) continue;
      if (*entry >= img.Size) continue;
      auto n = img.Text(*entry + 2);
      if (!n) continue;
      out.push_back(TImportSlot{*library, *n, 0, static_cast<size_t>(slotAt), width, true});
    }
  }
}

}  // namespace

TPeHeaders ReadPeHeaders(const uint8_t* image, size_t size) {
  TPeHeaders h;
  TImage img{image, size};
  // The size test must precede the byte reads; 0x40 bytes also cover the field at 0x3C that
  // locates the PE header.
  if (!image || size < 0x40 || image[0] != 'M' || image[1] != 'Z') return h;
  auto pe = img.U32(0x3C);
  // 26 bytes are the 4-byte signature, the 20-byte file header and the 2-byte magic, so the
  // comparison and both reads below stay inside the image.
  if (!pe || !img.Has(*pe, 24 + 2) || std::memcmp(image + *pe, "PE\0\0", 4) != 0) return h;
  auto magic = img.U16(*pe + 24);
  auto sizeOfOptional = img.U16(*pe + 20);
  if (!magic || !sizeOfOptional) return h;
  TPeKind kind = *magic == 0x10B ? TPeKind::Pe32 : *magic == 0x20B ? TPeKind::Pe32Plus : TPeKind::Invalid;
  // The fixed part of the optional header, up to its data directories. Requiring it guarantees
  // that the SizeOfImage read at offset 56, the same in both kinds, succeeds, so its result is
  // dereferenced untested.
  uint32_t minimum = kind == TPeKind::Pe32 ? 96 : 112;
  if (kind == TPeKind::Invalid || *sizeOfOptional < minimum || !img.Has(*pe + 24, *sizeOfOptional)) return h;
  auto sizeOfImage = img.U32(*pe + 24 + 56);
  h.Kind = kind;
  h.SizeOfImage = *sizeOfImage;
  return h;
}

std::vector<TImportSlot> ReadImportSlots(const uint8_t* image, size_t size) {
  std::vector<TImportSlot> out;
  TPeHeaders h = ReadPeHeaders(image, size);
  if (h.Kind == TPeKind::Invalid) return out;
  TImage img{image, size};
  WalkImports(img, h.SlotWidth(), out);
  WalkDelayImports(img, h.SlotWidth(), out);
  return out;
}

std::optional<TImportSlot> FindImportSlot(const uint8_t* image, size_t size, std::string_view library,
                                          uint64_t value) {
  // Returns the first match only; a second entry holding the same address stays as it is.
  for (auto& s : ReadImportSlots(image, size))
    if (!s.Delayed && SameAscii(s.Library, library) && ReadSlot(image, s) == value) return s;
  return std::nullopt;
}

std::optional<TImportSlot> FindDelayImportSlot(const uint8_t* image, size_t size, std::string_view library,
                                               std::string_view name) {
  for (auto& s : ReadImportSlots(image, size))
    if (s.Delayed && SameAscii(s.Library, library) && SameAscii(s.Name, name)) return s;
  return std::nullopt;
}

std::optional<uint64_t> PatchImageImportByName(uint8_t* image, size_t size, std::string_view library,
                                               std::string_view name, uint64_t value) {
  for (auto& s : ReadImportSlots(image, size))
    if (!s.Delayed && SameAscii(s.Library, library) && SameAscii(s.Name, name)) return WriteSlot(image, s, value);
  return std::nullopt;
}

// Does no bounds check: the slot must come from ReadImportSlots on the same image, which tested
// its offset and width.
uint64_t ReadSlot(const uint8_t* image, const TImportSlot& slot) {
  if (slot.Width == 4) {
    uint32_t v;
    std::memcpy(&v, image + slot.Offset, 4);
    return v;
  }
  uint64_t v;
  std::memcpy(&v, image + slot.Offset, 8);
  return v;
}

uint64_t WriteSlot(uint8_t* image, const TImportSlot& slot, uint64_t value) {
  uint64_t old = ReadSlot(image, slot);
  if (slot.Width == 4) {
    // A 4-byte entry takes only the low 32 bits of the value.
    uint32_t v = static_cast<uint32_t>(value);
    std::memcpy(image + slot.Offset, &v, 4);
  } else {
    std::memcpy(image + slot.Offset, &value, 8);
  }
  return old;
}

#ifdef _WIN32
namespace {
constexpr TPeKind kOwnKind = sizeof(void*) == 8 ? TPeKind::Pe32Plus : TPeKind::Pe32;

// Writes through VirtualProtect: the old protection is put back after the write.
void* PatchSlot(uint8_t* base, const TImportSlot& slot, void* replacement) {
  DWORD old = 0;
  void* at = base + slot.Offset;
  if (!VirtualProtect(at, slot.Width, PAGE_READWRITE, &old)) return nullptr;
  uint64_t previous = WriteSlot(base, slot, reinterpret_cast<uintptr_t>(replacement));
  // VirtualProtect fails without a place to store the previous protection, so one is passed
  // although its value is not used.
  DWORD ignored = 0;
  VirtualProtect(at, slot.Width, old, &ignored);
  FlushInstructionCache(GetCurrentProcess(), at, slot.Width);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(previous));
}
}  // namespace

size_t ModuleImageSize(void* module) {
  if (!module) return 0;
  auto* base = static_cast<const uint8_t*>(module);
  // The headers are read within the first page's worth (at least 0x400 bytes are mapped).
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(base, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return 0;
  // Bytes from the module's start to the end of its committed region, which bounds the header
  // reads until SizeOfImage is known.
  size_t headerSpan = static_cast<size_t>(static_cast<const uint8_t*>(mbi.BaseAddress) + mbi.RegionSize - base);
  TPeHeaders h = ReadPeHeaders(base, headerSpan);
  // A module of the other bitness is refused, so a slot is always as wide as a pointer here.
  if (h.Kind != kOwnKind) return 0;
  return h.SizeOfImage;
}

void* PatchImport(void* module, std::string_view library, void* procedure, void* replacement) {
  size_t size = ModuleImageSize(module);
  // A null procedure is refused because it could match a slot that holds zero.
  if (!size || !procedure) return nullptr;
  auto* base = static_cast<uint8_t*>(module);
  auto slot = FindImportSlot(base, size, library, reinterpret_cast<uintptr_t>(procedure));
  if (!slot) return nullptr;
  return PatchSlot(base, *slot, replacement);
}

void* PatchDelayImport(void* module, std::string_view library, std::string_view name, void* replacement) {
  size_t size = ModuleImageSize(module);
  if (!size) return nullptr;
  auto* base = static_cast<uint8_t*>(module);
  auto slot = FindDelayImportSlot(base, size, library, name);
  if (!slot) return nullptr;
  return PatchSlot(base, *slot, replacement);
}

bool InstallImportHook(void* module, std::string_view library, const char* name, void* replacement,
                       void*& original) {
  // Widens character by character, which is right only for ASCII library names.
  const std::wstring wide(library.begin(), library.end());
  HMODULE loaded = GetModuleHandleW(wide.c_str());
  void* exported = loaded ? reinterpret_cast<void*>(GetProcAddress(loaded, name)) : nullptr;
  if (!exported) return false;
  original = exported;
  // Works by value because the loader fills a bound entry with the same address GetProcAddress
  // gives. The displaced value is then that non-null export, so a null answer means nothing was
  // replaced.
  if (PatchImport(module, library, exported, replacement)) return true;
  // A delay-loaded entry holds the loader's stub until its first call, not the export.
  return PatchDelayImport(module, library, name, replacement) != nullptr;
}
#endif

}  // namespace lorimand
