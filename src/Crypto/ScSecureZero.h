#pragma once
// Wiping of key material in a way the optimiser cannot drop.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorimand {

// Overwrites Count bytes at Data with zeros; never elided as a dead store.
void SecureZero(void* Data, size_t Count) noexcept;

template <typename T>
void SecureZero(std::vector<T>& Data) noexcept {
  if (!Data.empty()) SecureZero(Data.data(), Data.size() * sizeof(T));
}
inline void SecureZero(std::string& Data) noexcept {
  if (!Data.empty()) SecureZero(Data.data(), Data.size());
}

}  // namespace lorimand
