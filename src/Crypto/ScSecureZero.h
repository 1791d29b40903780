#pragma once
// Wiping of key material in a way the optimiser cannot drop.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lorimand {

// Overwrites Count bytes at Data with zeros; never elided as a dead store.
void SecureZeroOutOfLine(void* Data, size_t Count) noexcept;

// A wipe of a few words whose size the compiler knows is stored inline (with GCC and
// Clang an empty assembly statement then counts as reading the zeros); any other goes
// through memset, called through a volatile pointer.
inline void SecureZero(void* Data, size_t Count) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  if (__builtin_constant_p(Count) && Count <= 128) {
    if (Data == nullptr) return;
    std::memset(Data, 0, Count);
    __asm__ __volatile__("" : : "r"(Data) : "memory");
    return;
  }
#endif
  SecureZeroOutOfLine(Data, Count);
}

template <typename T>
void SecureZero(std::vector<T>& Data) noexcept {
  if (!Data.empty()) SecureZero(Data.data(), Data.size() * sizeof(T));
}
inline void SecureZero(std::string& Data) noexcept {
  if (!Data.empty()) SecureZero(Data.data(), Data.size());
}

}  // namespace lorimand
