#pragma once

// The translation table: one section per language, keyed by the English texts.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"

namespace lorimand {

// Raised for a malformed table (a section or a key that occurs twice).
class ELanguageError : public ELorimandError {
 public:
  using ELorimandError::ELorimandError;
  const char* ClassName() const noexcept override { return "ELanguageError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<ELanguageError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

// Section name for a Windows language identifier (primary language in the low 10
// bits; for Chinese the sublanguage in the high 6 bits picks the script).
std::string LanguageNameForLangId(uint16_t langId);

class TLanguage {
 public:
  using TTable = std::map<std::string, std::string, std::less<>>;

  TLanguage() = default;
  virtual ~TLanguage() = default;
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // Reads the built-in table, parses it and selects the detected system language.
  virtual void LoadLanguages();
  // Replaces the table with the sections of a UTF-8 text (lines ended by LF, CR LF
  // tolerated). Raises ELanguageError for a duplicate section or key; the table is
  // then empty and no language is selected.
  void Parse(std::string_view text);
  // The text to show for an English text: a trailing "..." is taken off for the
  // look-up and put back; a missing entry gives the key itself.
  virtual std::string Translate(std::string_view key) const;
  // The section for the user-interface language of the system.
  std::string DetectSystemLanguage() const;
  // Selects a section; an unknown name selects "English"; without that nothing
  // changes. The same name again does nothing.
  void SetLanguage(std::string_view name);
  std::string CurrentLanguage() const;
  // All section names, sorted by the locale's case-insensitive comparison.
  std::vector<std::string> GetLanguageNames() const;
  // The section names in table order.
  const std::vector<std::string>& SectionNames() const { return FOrder; }
  // A section, or null.
  const TTable* Section(std::string_view name) const;

 private:
  std::map<std::string, std::unique_ptr<TTable>, std::less<>> FTables;
  std::vector<std::string> FOrder;
  mutable std::mutex FMutex;  // guards the current selection
  std::string FCurrentLanguage;
  const TTable* FCurrentTable = nullptr;
};

}  // namespace lorimand
