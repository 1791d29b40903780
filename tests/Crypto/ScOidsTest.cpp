/*
 * Checks the table that maps dotted identifiers to display names, first with chosen hits and
 * misses, then by walking every row through the look-up and the ASN.1 encoder.
 */
#include "Crypto/ScOids.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Crypto/ScASN1.h"

namespace lorimand {
namespace {

TEST(ScOids, KnownNames) {
  struct Case {
    const char* oid;
    const char* name;
  } cases[] = {
      {"2.5.4.3", "CN"},
      {"1.2.840.113549.1.1.11", "sha256RSA"},
      {"1.2.840.113549.1.1.1", "RSA"},
      {"1.2.840.10045.4.3.2", "sha256ECDSA"},
      {"1.2.840.10045.3.1.7", "ECDSA_P256"},
      {"1.2.840.10045.3.1.3", "x962P192v3"},
      {"1.3.132.0.34", "ECDSA_P384"},
      {"2.5.29.17", "Subject Alternative Name"},
      {"2.5.4.28", "Preferred Delivery Mehtod"},
      {"1.3.6.1.5.5.7.3.1", "Server Authentication"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"2.5.29.54", "Inhibit Any Policy"},
      // No row: shown by the dotted text.
      {"1.3.101.112", ""},
      {"1.3.101.110", ""},
      {"2.5.4", ""},
      {"2.5.4.3.0", ""},
      {"", ""},
      {"2.5.4.3 ", ""},
  };
  // Only an exact match counts: a prefix, an extra arc or a trailing space all yield an empty
  // name.
  for (const auto& c : cases) EXPECT_EQ(OidToName(c.oid), c.name) << c.oid;
}

TEST(ScOids, TableIsSortedAndEveryRowIsFound) {
  auto table = OidNameTable();
  ASSERT_FALSE(table.empty());
  for (size_t i = 1; i < table.size(); ++i)
    EXPECT_LE(std::strcmp(table[i - 1].OId, table[i].OId), 0) << table[i].OId;
  for (const auto& row : table) {
    EXPECT_EQ(OidToName(row.OId), row.Name);
    // Every identifier in the table is a valid one that encodes and decodes.
    EXPECT_EQ(ASN1DecodeOID(ASN1EncodeOID(row.OId)), row.OId);
  }
}

}  // namespace
}  // namespace lorimand
