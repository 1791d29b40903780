#include "Crypto/ScError.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

TEST(ScError, CatalogueTextsAndCodes) {
  struct Case {
    TScErrorCode code;
    const char* text;
  } cases[] = {
      {seWrongDataFormat, "Wrong data format"},
      {seInternalError, "Internal Error"},
      {seHashVerificationNotCorrespond, "The computed hash verification does not correspond to the recieved"},
      {seSuccess, ""},
  };
  for (const auto& c : cases) {
    EScError e(c.code);
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(e.ErrorCode(), c.code);
  }
  EXPECT_EQ(static_cast<int>(seWrongDataFormat), 167);
  EXPECT_EQ(static_cast<int>(sePropertyNotDefined), 301);
}

TEST(ScError, FormattedTextKeepsCode) {
  EScError e = EScError::CreateFmt(static_cast<TScErrorCode>(208), "2.5.4.3");
  EXPECT_STREQ(e.what(), "Distinguished name 2.5.4.3 not found");
  EXPECT_EQ(e.ErrorCode(), 208);
  EXPECT_EQ(ScFormat("%d of %s, 100%%, %s", {"1", "2"}), "1 of 2, 100%, %s");
  const char* none = nullptr;
  EXPECT_STREQ(EScError::CreateFmt(seAssignError, none, "TKey").what(), "Cannot assign a  to a TKey");
  EXPECT_STREQ(EScError::CreateFmt(seFailureAlert, 40).what(), "The other side has sent a failure alert: [40]");
}

class EDerivedError : public EScError {
 public:
  using EScError::EScError;
  const char* ClassName() const noexcept override { return "EDerivedError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EDerivedError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

TEST(ScError, CloneByClassName) {
  EXPECT_EQ(CloneException(nullptr), nullptr);

  EScError untrusted(static_cast<TScErrorCode>(188));
  auto copy = CloneException(&untrusted);
  ASSERT_NE(dynamic_cast<EScError*>(copy.get()), nullptr);
  EXPECT_EQ(static_cast<EScError*>(copy.get())->ErrorCode(), 188);
  EXPECT_EQ(copy->Message(), untrusted.Message());

  // A descendant (such as the error raised after an alert) keeps its class and code.
  EDerivedError alert(seInvalidMessage);
  auto derived = CloneException(&alert);
  ASSERT_NE(dynamic_cast<EDerivedError*>(derived.get()), nullptr);
  EXPECT_EQ(static_cast<EScError*>(derived.get())->ErrorCode(), seInvalidMessage);
  EXPECT_EQ(derived->Message(), "Protocol error: message is invalid");
  EXPECT_THROW(derived->Raise(), EDerivedError);

  std::runtime_error std_error("boom");
  EXPECT_EQ(CloneException(&std_error)->Message(), "boom");
}

}  // namespace
}  // namespace lorimand
