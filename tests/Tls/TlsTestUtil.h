#pragma once
// Helpers of the TLS tests: hex texts and the reference vector file.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../Crypto/CryptoTestUtil.h"
#include "Crypto/ScError.h"

namespace lorimand::tlstest {

// Hex text as the vector files write it; "-" stands for no bytes.
inline std::vector<uint8_t> Hex(const std::string& text) {
  if (text == "-") return {};
  return testutil::Hex(text);
}

using testutil::Bytes;
using testutil::ToHex;

// Runs f and expects an EScError with the given code.
template <typename F>
void ExpectCode(TScErrorCode code, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
  }
}

// The lines of tests/Tls/data/<name> split into fields.
inline std::vector<std::vector<std::string>> LoadVectors(const std::string& name) {
  std::ifstream in(std::string(LORIMAND_SOURCE_DIR) + "/tests/Tls/data/" + name);
  if (!in) throw std::runtime_error("missing test data " + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<std::string> f;
    std::string w;
    while (ss >> w) f.push_back(w);
    if (!f.empty()) rows.push_back(f);
  }
  return rows;
}

}  // namespace lorimand::tlstest
