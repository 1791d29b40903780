// Start with Windows against the registry of the test's Wine prefix. Each test
// keeps whatever Run value was there before and puts it back afterwards.

#include "GUI/Core.AutoStart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lorimand {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"Vantorel Lorimand";

// The Run value as raw data read with the plain registry API, or none.
std::optional<std::wstring> ReadRunValue() {
  wchar_t data[4096];
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

void WriteRunValue(const std::wstring& data) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, data.c_str(),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void DeleteRunValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName); }

class AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = ReadRunValue();
    DeleteRunValue();
  }
  void TearDown() override {
    DeleteRunValue();
    if (FSaved) WriteRunValue(*FSaved);
  }

 private:
  std::optional<std::wstring> FSaved;
};

TEST_F(AutoStartTest, EnableWritesTheQuotedPathAndDisableRemovesIt) {
  TAutoStart autoStart("C:\\Program Files\\Lorimand \xC3\xA9t\xC3\xA9\\Lorimand.exe");
  EXPECT_FALSE(autoStart.GetEnabled());
  autoStart.SetEnabled(false);  // already off: nothing happens
  EXPECT_FALSE(ReadRunValue());

  autoStart.SetEnabled(true);
  EXPECT_TRUE(autoStart.GetEnabled());
  EXPECT_EQ(ReadRunValue(), std::wstring(L"\"C:\\Program Files\\Lorimand \u00E9t\u00E9\\Lorimand.exe\""));
  autoStart.SetEnabled(true);  // already on
  EXPECT_TRUE(autoStart.GetEnabled());

  autoStart.SetEnabled(false);
  EXPECT_FALSE(autoStart.GetEnabled());
  EXPECT_FALSE(ReadRunValue());
}

TEST_F(AutoStartTest, OnlyAValueNamingThisExecutableCountsAsEnabled) {
  TAutoStart autoStart("C:\\Tools\\Lorimand.exe");
  struct TCase {
    std::wstring Data;
    bool Enabled;
  } cases[] = {
      {L"\"C:\\Tools\\Lorimand.exe\"", true},
      {L"\"c:\\tools\\LORIMAND.EXE\"", true},  // paths compare without letter case
      {L"C:\\Tools\\Lorimand.exe", true},      // written by hand without quotes
      {L"\"D:\\Other\\Lorimand.exe\"", false},  // another copy
      {L"\"C:\\Tools\\Lorimand.exe\" /restart", false},
      {L"", false},
  };
  for (const TCase& c : cases) {
    WriteRunValue(c.Data);
    EXPECT_EQ(autoStart.GetEnabled(), c.Enabled) << std::string(c.Data.begin(), c.Data.end());
  }
}

TEST_F(AutoStartTest, ValueTypeAndStoredLengthAreHonoured) {
  TAutoStart autoStart("C:\\Tools\\Lorimand.exe");
  const std::wstring quoted = L"\"C:\\Tools\\Lorimand.exe\"";
  auto write = [](DWORD type, const void* data, size_t bytes) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, type, data, static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  };
  // An expandable string counts like a plain one.
  write(REG_EXPAND_SZ, quoted.c_str(), (quoted.size() + 1) * sizeof(wchar_t));
  EXPECT_TRUE(autoStart.GetEnabled());
  // A string stored without its terminating NUL is read to its stored length.
  write(REG_SZ, quoted.c_str(), quoted.size() * sizeof(wchar_t));
  EXPECT_TRUE(autoStart.GetEnabled());
  // A value of another type holds no path.
  const DWORD number = 1;
  write(REG_DWORD, &number, sizeof(number));
  EXPECT_FALSE(autoStart.GetEnabled());
  // A string beyond any path's length is not read at all.
  const std::wstring huge = quoted + std::wstring(40000, L' ');
  write(REG_SZ, huge.c_str(), (huge.size() + 1) * sizeof(wchar_t));
  EXPECT_FALSE(autoStart.GetEnabled());
  // Enabling replaces such a value with this executable's.
  autoStart.SetEnabled(true);
  EXPECT_EQ(ReadRunValue(), quoted);
}

TEST_F(AutoStartTest, AnotherCopysValueIsReplacedOnEnableAndKeptOnDisable) {
  WriteRunValue(L"\"D:\\Other\\Lorimand.exe\"");
  TAutoStart autoStart("C:\\Tools\\Lorimand.exe");
  autoStart.SetEnabled(false);  // not ours: left alone
  EXPECT_EQ(ReadRunValue(), std::wstring(L"\"D:\\Other\\Lorimand.exe\""));
  autoStart.SetEnabled(true);
  EXPECT_EQ(ReadRunValue(), std::wstring(L"\"C:\\Tools\\Lorimand.exe\""));
  EXPECT_FALSE(TAutoStart("D:\\Other\\Lorimand.exe").GetEnabled());
}

TEST_F(AutoStartTest, TheProcessWideObjectNamesTheRunningExecutable) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring expected = L"\"" + std::wstring(path, n) + L"\"";
  AutoStart().SetEnabled(true);
  EXPECT_EQ(ReadRunValue(), expected);
  EXPECT_NE(AutoStart().ExecutablePath.find("GUITests.exe"), std::string::npos);
  AutoStart().SetEnabled(false);
  EXPECT_FALSE(ReadRunValue());
  FinalizeAutoStart();
}

}  // namespace
}  // namespace lorimand
