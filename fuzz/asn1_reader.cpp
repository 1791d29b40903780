// Fuzz target for the ASN.1 reader: the first byte picks a description, the
// rest is matched against it; every value of a matched tree is then read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Crypto/ScASN1.h"

using namespace lorimand;

namespace {

// Each group of reads has its own handler, so a refused one does not stop the next or the descent.
// The root is depth 0, and nodes deeper than 200 are not read, which bounds the recursion.
void ReadAll(TScLexemInfo* l, int depth) {
  if (!l || depth > 200) return;
  try {
    (void)l->AsString();
  } catch (const EScError&) {
  }
  try {
    (void)l->AsBytes();
    (void)l->EncodedData();
  } catch (const EScError&) {
  }
  try {
    // The big integer is read first, so it is exercised even if AsInteger then refuses the value.
    switch (l->DataType) {
      case dtInteger:
      case dtEnumerated:
        (void)l->AsBigInteger();
        (void)l->AsInteger();
        break;
      case dtObjectIdentifier:
        (void)l->AsOID();
        break;
      case dtUTCTime:
      case dtGeneralizedTime:
        (void)l->AsDateTime();
        break;
      case dtBoolean:
        (void)l->AsBoolean();
        break;
      default:
        break;
    }
  } catch (const EScError&) {
  }
  if (auto c = dynamic_cast<TScComplexLexemInfo*>(l)) {
    for (auto& ch : c->Children) ReadAll(ch.get(), depth + 1);
  }
  for (int32_t i = 0; i < l->GetCount(); ++i) ReadAll(l->GetItem(i), depth + 1);
}

// Descriptions without text are left out, so a position here need not equal the enum value: if
// only 0 and 2 had text, position 1 would hold 2.
std::vector<TScASN1Description> CarriedDescriptions() {
  std::vector<TScASN1Description> v;
  for (int d = 0; d < ASN1_DESCRIPTION_COUNT; ++d)
    if (!ASN1DescriptionText(static_cast<TScASN1Description>(d)).empty()) v.push_back(static_cast<TScASN1Description>(d));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<TScASN1Description> descriptions = CarriedDescriptions();
  if (size < 1) return 0;
  TScASN1Compiler c;
  bool ok = false;
  try {
    const std::span<const uint8_t> body(data + 1, size - 1);
    // First bytes past the end of the list fall back to a template that takes any value.
    if (data[0] >= descriptions.size()) {
      static const auto any = CompileASN1Description("\"V\" ANY");
      ok = c.ParseTemplate(*any, body);
    } else {
      ok = c.Parse(descriptions[data[0]], body);
    }
  } catch (const EScError&) {
    return 0;
  }
  // The tree is read while the compiler that produced it is still in scope.
  if (ok && c.Root()) ReadAll(c.Root(), 0);
  return 0;
}
