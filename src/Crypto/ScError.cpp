#include "Crypto/ScError.h"

#include <cstring>

namespace lorimand {

std::string ScFormat(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char d = format[i + 1];
      if (d == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((d == 's' || d == 'd') && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::unique_ptr<ELorimandError> CloneException(const std::exception* e) {
  if (e == nullptr) return nullptr;
  if (auto* le = dynamic_cast<const ELorimandError*>(e)) {
    const char* name = le->ClassName();
    if (std::strcmp(name, "EScError") == 0) {
      auto* se = static_cast<const EScError*>(le);
      return std::make_unique<EScError>(se->ErrorCode(), se->Message());
    }
    // A descendant of EScError (EScAlertError after an alert was sent) keeps its class
    // and its code, so that an error raised on the reader thread still says what failed.
    if (dynamic_cast<const EScError*>(le) != nullptr) return le->Clone();
    // Classes registered for copying keep their own class; everything else becomes a
    // plain error.
    if (std::strcmp(name, "SocketException") == 0 || std::strcmp(name, "ArgumentException") == 0 ||
        std::strcmp(name, "InvalidDataException") == 0 || std::strcmp(name, "InvalidOperationException") == 0 ||
        std::strcmp(name, "JSONException") == 0 || std::strcmp(name, "OperationCanceledException") == 0) {
      return le->Clone();
    }
    return std::make_unique<ELorimandError>(le->Message());
  }
  return std::make_unique<ELorimandError>(e->what());
}

}  // namespace lorimand
