#pragma once
// Reading and rewriting the import tables of a module image as the loader lays it
// out in memory (sections at their relative addresses). Both PE32 (4-byte table
// entries) and PE32+ (8-byte entries) are understood; anything else is refused.
// Every relative address is checked against the image size before it is read, so a
// damaged or truncated image is refused without a byte being written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

enum class TPeKind { Invalid, Pe32, Pe32Plus };

// The headers of an image: its kind and the fields the import walk needs.
struct TPeHeaders {
  TPeKind Kind = TPeKind::Invalid;
  uint32_t SizeOfImage = 0;
  int SlotWidth() const { return Kind == TPeKind::Pe32 ? 4 : 8; }
};

// Checks "MZ", "PE\0\0", the optional header's magic (0x10B or 0x20B) and that the
// headers lie inside `size` bytes; Kind is Invalid otherwise.
TPeHeaders ReadPeHeaders(const uint8_t* image, size_t size);

// One entry of an import address table.
struct TImportSlot {
  std::string Library;    // as the image names it
  std::string Name;       // empty for an entry imported by ordinal
  uint32_t Ordinal = 0;   // for an entry imported by ordinal
  size_t Offset = 0;      // of the entry, from the start of the image
  int Width = 8;          // 4 (PE32) or 8 (PE32+)
  bool Delayed = false;   // from the delay-load table
};

// Every entry of the import table (directory 1) and of the delay-load table
// (directory 13). A structure that runs outside the image ends the walk of its table;
// an invalid image gives no entries.
std::vector<TImportSlot> ReadImportSlots(const uint8_t* image, size_t size);

// The entry of `library` (case-insensitive) whose current value is `value`.
std::optional<TImportSlot> FindImportSlot(const uint8_t* image, size_t size, std::string_view library,
                                          uint64_t value);
// The delay-load entry of `library` imported by the name `name` (both case-insensitive).
std::optional<TImportSlot> FindDelayImportSlot(const uint8_t* image, size_t size, std::string_view library,
                                               std::string_view name);

// Rewrites the import-table (not delay-load) entry that `library` imports by `name`
// in an image held in memory; answers the old value, or nullopt (nothing written)
// when the image is invalid or has no such entry.
std::optional<uint64_t> PatchImageImportByName(uint8_t* image, size_t size, std::string_view library,
                                               std::string_view name, uint64_t value);

uint64_t ReadSlot(const uint8_t* image, const TImportSlot& slot);
// Writes `value` into the entry (no page protection is touched); answers the old value.
uint64_t WriteSlot(uint8_t* image, const TImportSlot& slot, uint64_t value);

#ifdef _WIN32
// The same on a module loaded in this process: the entry's page is made writable
// for the write and its protection restored. The answer is the displaced entry
// point, or null when the library or entry is missing, the image is not of this
// process's kind, or the protection cannot be changed (nothing is written then).
void* PatchImport(void* module, std::string_view library, void* procedure, void* replacement);
void* PatchDelayImport(void* module, std::string_view library, std::string_view name, void* replacement);
// SizeOfImage of a loaded module (0 when its headers are not valid).
size_t ModuleImageSize(void* module);

// Hooks one function a module imports: its entry in the module's import table (else
// in its delay-load table) is pointed at `replacement`, and `original` receives the
// function the hook calls on with, the loaded library's own export of `name` (looked
// up before anything is written). A hook calls the function only through `original`:
// calling it by its name goes through the same import entry, back into the hook.
// `original` is set whenever the library exports the name, also when the module has
// no such entry (the hook may be reached otherwise); answers whether an entry was
// replaced. The library must be loaded already; nothing is loaded here.
bool InstallImportHook(void* module, std::string_view library, const char* name, void* replacement,
                       void*& original);

template <typename F>
bool InstallImportHook(void* module, std::string_view library, const char* name, F replacement, F& original) {
  void* kept = nullptr;
  const bool replaced = InstallImportHook(module, library, name, reinterpret_cast<void*>(replacement), kept);
  if (kept) original = reinterpret_cast<F>(kept);
  return replaced;
}
#endif

}  // namespace lorimand
