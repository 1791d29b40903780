// The import-table patcher on DLLs built for the test by the mingw toolchain: read
// as files (PE32+ and, with the i686 compiler, PE32) and laid out as the loader would,
// damaged copies refused without a byte changed, and a loaded DLL whose patched
// import reaches the replacement and not the original.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>

#include "GUI/Windows.ImportPatch.h"

namespace lorimand {
namespace {

std::string BesideExe(const char* name) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1) + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
  uint32_t v;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}
void PutU32(std::vector<uint8_t>& b, size_t o, uint32_t v) { std::memcpy(b.data() + o, &v, 4); }
void PutU16(std::vector<uint8_t>& b, size_t o, uint16_t v) { std::memcpy(b.data() + o, &v, 2); }

// Lays a PE file out as the loader does: headers, then each section at its RVA.
std::vector<uint8_t> MapImage(const std::vector<uint8_t>& file) {
  uint32_t pe = U32(file, 0x3C);
  uint16_t sections, optSize;
  std::memcpy(&sections, file.data() + pe + 6, 2);
  std::memcpy(&optSize, file.data() + pe + 20, 2);
  uint32_t opt = pe + 24;
  std::vector<uint8_t> image(U32(file, opt + 56));
  uint32_t headers = U32(file, opt + 60);
  std::memcpy(image.data(), file.data(), std::min<size_t>(headers, file.size()));
  for (int i = 0; i < sections; ++i) {
    size_t sh = opt + optSize + 40u * i;
    uint32_t va = U32(file, sh + 12), raw = U32(file, sh + 16), at = U32(file, sh + 20);
    size_t n = std::min<size_t>({raw, file.size() - at, image.size() - va});
    std::memcpy(image.data() + va, file.data() + at, n);
  }
  return image;
}

struct TTarget {
  const char* File;
  TPeKind Kind;
};

class ImportPatchFile : public testing::TestWithParam<TTarget> {};

TEST_P(ImportPatchFile, FindsAndRewritesOnlyTheNamedEntry) {
  auto file = ReadFile(BesideExe(GetParam().File));
  ASSERT_GT(file.size(), 1024u) << GetParam().File;
  auto image = MapImage(file);
  TPeHeaders h = ReadPeHeaders(image.data(), image.size());
  ASSERT_EQ(h.Kind, GetParam().Kind);
  EXPECT_EQ(h.SizeOfImage, image.size());

  auto slots = ReadImportSlots(image.data(), image.size());
  const TImportSlot* pid = nullptr;
  for (auto& s : slots)
    if (_stricmp(s.Library.c_str(), "kernel32.dll") == 0 && s.Name == "GetCurrentProcessId") pid = &s;
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid->Width, h.SlotWidth());
  EXPECT_FALSE(pid->Delayed);

  const auto before = image;
  const uint64_t value = h.Kind == TPeKind::Pe32 ? 0x12345678u : 0x1122334455667788ull;
  auto old = PatchImageImportByName(image.data(), image.size(), "KERNEL32.DLL", "getcurrentprocessid", value);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, ReadSlot(before.data(), *pid));
  EXPECT_EQ(ReadSlot(image.data(), *pid), value);
  // Exactly the entry's bytes changed, and no more than its width.
  size_t changedFrom = image.size(), changedTo = 0;
  for (size_t i = 0; i < image.size(); ++i)
    if (image[i] != before[i]) changedFrom = std::min(changedFrom, i), changedTo = i + 1;
  EXPECT_GE(changedFrom, pid->Offset);
  EXPECT_LE(changedTo, pid->Offset + pid->Width);
  // An entry that is not there leaves everything as it was.
  auto copy = image;
  EXPECT_FALSE(PatchImageImportByName(copy.data(), copy.size(), "kernel32.dll", "NoSuchFunction", 1).has_value());
  EXPECT_FALSE(PatchImageImportByName(copy.data(), copy.size(), "nosuch.dll", "GetCurrentProcessId", 1).has_value());
  EXPECT_EQ(copy, image);
}

// Damaged copies of the image: each is refused and not one byte is written.
TEST_P(ImportPatchFile, RefusesDamagedImagesUntouched) {
  auto file = ReadFile(BesideExe(GetParam().File));
  ASSERT_GT(file.size(), 1024u);
  const auto good = MapImage(file);
  const uint32_t pe = U32(good, 0x3C), opt = pe + 24;
  const uint32_t dirs = GetParam().Kind == TPeKind::Pe32 ? opt + 96 : opt + 112;
  const uint32_t importDir = U32(good, dirs + 8);
  const int width = GetParam().Kind == TPeKind::Pe32 ? 4 : 8;
  // The kernel32 descriptor (the one whose entries hold GetCurrentProcessId).
  uint32_t desc = 0;
  for (auto& s : ReadImportSlots(good.data(), good.size()))
    if (s.Name == "GetCurrentProcessId")
      for (uint32_t d = importDir; U32(good, d + 16); d += 20)
        if (s.Offset >= U32(good, d + 16) && s.Offset < U32(good, d + 16) + 4096u) desc = d;
  ASSERT_NE(desc, 0u);

  struct TDamage {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Apply;
  };
  const TDamage damages[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"cut inside the DOS header", [](auto& b) { b.resize(0x3C); }},
      {"cut inside the PE header", [&](auto& b) { b.resize(pe + 30); }},
      {"cut before the import table", [&](auto& b) { b.resize(importDir); }},
      {"no MZ", [](auto& b) { b[0] = 'X'; }},
      {"no PE signature", [&](auto& b) { b[pe + 2] = 1; }},
      {"header offset outside", [&](auto& b) { PutU32(b, 0x3C, 0xFFFFFFF0u); }},
      {"ROM optional-header magic", [&](auto& b) { PutU16(b, opt, 0x107); }},
      {"PE32 magic on PE32+ (and back)",
       [&](auto& b) { PutU16(b, opt, GetParam().Kind == TPeKind::Pe32 ? 0x20B : 0x10B); }},
      {"optional header too small", [&](auto& b) { PutU16(b, pe + 20, 40); }},
      {"import table outside the image", [&](auto& b) { PutU32(b, dirs + 8, static_cast<uint32_t>(b.size()) + 64); }},
      {"import table at the image's last bytes", [&](auto& b) { PutU32(b, dirs + 8, static_cast<uint32_t>(b.size()) - 8); }},
      {"library name outside", [&](auto& b) { PutU32(b, desc + 12, 0xFFFFFFF0u); }},
      {"address table outside", [&](auto& b) { PutU32(b, desc + 16, static_cast<uint32_t>(b.size()) - width / 2); }},
      {"name table outside", [&](auto& b) { PutU32(b, desc, 0x7FFFFFF0u); }},
      {"directory count 0", [&](auto& b) { PutU32(b, dirs - 4, 0); }},
  };
  for (const auto& d : damages) {
    auto image = good;
    d.Apply(image);
    const auto before = image;
    auto old = PatchImageImportByName(image.data(), image.size(), "kernel32.dll", "GetCurrentProcessId", 0x4242);
    EXPECT_FALSE(old.has_value()) << d.What;
    EXPECT_EQ(image, before) << d.What;
  }
}

INSTANTIATE_TEST_SUITE_P(Dlls, ImportPatchFile,
                         // Built by this build's own compiler: the image kind of its pointer size.
                         testing::Values(TTarget{"PatchTarget.dll", sizeof(void*) == 8 ? TPeKind::Pe32Plus
                                                                                       : TPeKind::Pe32}
#ifdef LORIMAND_HAVE_PE32_TARGET
                                         ,
                                         TTarget{"PatchTarget32.dll", TPeKind::Pe32}
#endif
                                         ));

// A small image with only a delay-load table (as comctl32 imports uxtheme), built
// byte by byte for PE32 or PE32+.
std::vector<uint8_t> DelayImage(bool pe32) {
  std::vector<uint8_t> b(0x2000);
  b[0] = 'M', b[1] = 'Z';
  PutU32(b, 0x3C, 0x80);
  std::memcpy(b.data() + 0x80, "PE\0\0", 4);
  const uint32_t opt = 0x98;
  PutU16(b, 0x80 + 20, pe32 ? 224 : 240);
  PutU16(b, opt, pe32 ? 0x10B : 0x20B);
  PutU32(b, opt + 56, 0x2000);
  PutU32(b, opt + (pe32 ? 92 : 108), 16);
  const uint32_t dirs = opt + (pe32 ? 96 : 112);
  PutU32(b, dirs + 8 * 13, 0x1000);
  PutU32(b, dirs + 8 * 13 + 4, 64);
  PutU32(b, 0x1000, 1);        // attributes: relative addresses
  PutU32(b, 0x1004, 0x1100);   // library name
  PutU32(b, 0x100C, 0x1200);   // address table
  PutU32(b, 0x1010, 0x1300);   // name table
  std::memcpy(b.data() + 0x1100, "UxTheme.dll", 12);
  std::memcpy(b.data() + 0x1402, "OpenThemeData", 14);
  std::memcpy(b.data() + 0x1422, "DrawThemeText", 14);
  const int w = pe32 ? 4 : 8;
  auto put = [&](uint32_t at, uint64_t v) { std::memcpy(b.data() + at, &v, w); };
  put(0x1300, 0x1400);
  put(0x1300 + w, pe32 ? 0x80000005ull : 0x8000000000000005ull);  // by ordinal: skipped
  put(0x1300 + 2 * w, 0x1420);
  put(0x1200, 0x1111), put(0x1200 + w, 0x2222), put(0x1200 + 2 * w, 0x3333);
  return b;
}

TEST(ImportPatchDelayLoad, FindsEntriesByNameInBothKinds) {
  for (bool pe32 : {false, true}) {
    const int w = pe32 ? 4 : 8;
    auto image = DelayImage(pe32);
    ASSERT_EQ(ReadPeHeaders(image.data(), image.size()).Kind, pe32 ? TPeKind::Pe32 : TPeKind::Pe32Plus);
    auto open = FindDelayImportSlot(image.data(), image.size(), "uxtheme.dll", "openthemedata");
    auto text = FindDelayImportSlot(image.data(), image.size(), "UXTHEME.DLL", "DrawThemeText");
    ASSERT_TRUE(open && text) << pe32;
    EXPECT_EQ(open->Offset, 0x1200u);
    EXPECT_EQ(text->Offset, 0x1200u + 2 * w);
    EXPECT_EQ(text->Width, w);
    EXPECT_TRUE(text->Delayed);
    EXPECT_EQ(ReadSlot(image.data(), *text), 0x3333u);
    EXPECT_FALSE(FindDelayImportSlot(image.data(), image.size(), "uxtheme.dll", "DrawThemeBackground"));
    // The delay-load table is not the import table.
    EXPECT_FALSE(PatchImageImportByName(image.data(), image.size(), "uxtheme.dll", "DrawThemeText", 1));

    struct TDamage {
      const char* What;
      uint32_t At, Value;
    } damages[] = {{"name table outside", 0x1010, 0x1FFC},
                   {"address table outside", 0x100C, 0x1FFF},
                   {"library name outside", 0x1004, 0x7FFFFFFF},
                   {"absolute-address form", 0x1000, 0},
                   {"table outside", pe32 ? 0x98u + 96 + 104 : 0x98u + 112 + 104, 0x1FF0}};
    for (const auto& d : damages) {
      auto bad = DelayImage(pe32);
      PutU32(bad, d.At, d.Value);
      EXPECT_FALSE(FindDelayImportSlot(bad.data(), bad.size(), "uxtheme.dll", "DrawThemeText")) << d.What;
    }
    // A name running to the image's end without its terminator is not matched.
    auto unterminated = DelayImage(pe32);
    unterminated.resize(0x142A);
    EXPECT_FALSE(FindDelayImportSlot(unterminated.data(), unterminated.size(), "uxtheme.dll", "DrawThemeText"));
  }
}

std::atomic<int> fakeCalls{0};
DWORD WINAPI FakeProcessId() {
  ++fakeCalls;
  return 4242;
}

// A loaded DLL: its import of GetCurrentProcessId patched in place reaches the
// replacement, the page protection is what it was, and patching back restores it.
TEST(ImportPatchLoaded, PatchedImportReachesTheReplacement) {
  HMODULE dll = LoadLibraryA(BesideExe("PatchTarget.dll").c_str());
  ASSERT_NE(dll, nullptr);
  auto call = reinterpret_cast<DWORD (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "PatchTargetProcessId")));
  auto other = reinterpret_cast<DWORD (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "PatchTargetThreadId")));
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call(), GetCurrentProcessId());

  void* original = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCurrentProcessId"));
  size_t size = ModuleImageSize(dll);
  ASSERT_GT(size, 0u);
  auto slot = FindImportSlot(static_cast<uint8_t*>(static_cast<void*>(dll)), size, "kernel32.dll",
                             reinterpret_cast<uintptr_t>(original));
  ASSERT_TRUE(slot.has_value());
  MEMORY_BASIC_INFORMATION before{}, after{};
  VirtualQuery(reinterpret_cast<uint8_t*>(dll) + slot->Offset, &before, sizeof before);

  fakeCalls = 0;
  void* old = PatchImport(dll, "KERNEL32.dll", original, reinterpret_cast<void*>(&FakeProcessId));
  EXPECT_EQ(old, original);
  EXPECT_EQ(call(), 4242u);
  EXPECT_EQ(fakeCalls, 1);
  EXPECT_EQ(other(), GetCurrentThreadId());  // the neighbouring entry is untouched
  VirtualQuery(reinterpret_cast<uint8_t*>(dll) + slot->Offset, &after, sizeof after);
  EXPECT_EQ(after.Protect, before.Protect);

  // Asking again for the original finds nothing (it is no longer in the table).
  EXPECT_EQ(PatchImport(dll, "KERNEL32.dll", original, reinterpret_cast<void*>(&FakeProcessId)), nullptr);
  EXPECT_EQ(PatchImport(dll, "nosuch.dll", original, nullptr), nullptr);
  EXPECT_EQ(PatchImport(nullptr, "KERNEL32.dll", original, nullptr), nullptr);

  EXPECT_EQ(PatchImport(dll, "kernel32.dll", reinterpret_cast<void*>(&FakeProcessId), original),
            reinterpret_cast<void*>(&FakeProcessId));
  EXPECT_EQ(call(), GetCurrentProcessId());
  EXPECT_EQ(fakeCalls, 1);
  FreeLibrary(dll);
}

// The one way hooks go in: the replacement reaches the original through the entry
// point kept for it (the library's own export), not through the patched entry,
// which would lead back into the replacement.
DWORD(WINAPI* gKeptProcessId)() = nullptr;
std::atomic<int> hookCalls{0};
DWORD WINAPI HookedProcessId() {
  if (++hookCalls > 5) return 0;  // a hook that reached itself again would loop here
  return gKeptProcessId() + 1;
}

TEST(ImportPatchLoaded, InstalledHookCallsTheKeptOriginal) {
  HMODULE dll = LoadLibraryA(BesideExe("PatchTarget.dll").c_str());
  ASSERT_NE(dll, nullptr);
  auto call = reinterpret_cast<DWORD (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "PatchTargetProcessId")));
  ASSERT_NE(call, nullptr);
  const auto exported = reinterpret_cast<DWORD(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCurrentProcessId")));

  gKeptProcessId = nullptr;
  hookCalls = 0;
  EXPECT_TRUE(InstallImportHook(dll, "kernel32.dll", "GetCurrentProcessId", &HookedProcessId, gKeptProcessId));
  EXPECT_EQ(gKeptProcessId, exported);
  EXPECT_EQ(call(), GetCurrentProcessId() + 1);
  EXPECT_EQ(hookCalls, 1);

  // Again: no entry holds the original any more, but the original is still kept.
  DWORD(WINAPI* again)() = nullptr;
  EXPECT_FALSE(InstallImportHook(dll, "kernel32.dll", "GetCurrentProcessId", &HookedProcessId, again));
  EXPECT_EQ(again, exported);
  // A library that is not loaded, or a name it does not export: nothing changes.
  DWORD(WINAPI* none)() = nullptr;
  EXPECT_FALSE(InstallImportHook(dll, "nosuch.dll", "GetCurrentProcessId", &HookedProcessId, none));
  EXPECT_FALSE(InstallImportHook(dll, "kernel32.dll", "NoSuchFunction", &HookedProcessId, none));
  EXPECT_EQ(none, nullptr);

  PatchImport(dll, "kernel32.dll", reinterpret_cast<void*>(&HookedProcessId), reinterpret_cast<void*>(exported));
  EXPECT_EQ(call(), GetCurrentProcessId());
  FreeLibrary(dll);
}

}  // namespace
}  // namespace lorimand
