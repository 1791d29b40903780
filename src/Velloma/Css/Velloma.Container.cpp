#include "Velloma/Css/Velloma.Container.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <cmath>

namespace lorimand {

bool TVellomaContainer::OnElementClick(TVellomaElement*) { return false; }
void TVellomaContainer::PushOpacity(float) {}
void TVellomaContainer::PopOpacity() {}
void TVellomaContainer::FillRect(TVellomaDC, const TVellomaPosition&, const TVellomaWebColor&) {}
void TVellomaContainer::DrawLine(TVellomaDC, float, float, float, float, const TVellomaWebColor&, float, uint8_t) {}

void TVellomaContainer::SplitText(std::string_view text, const TSplitCallback& callback) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  size_t start = 0;
  while (start < text.size()) {
    const bool space = isSpace(text[start]);
    size_t end = start;
    if (space) {
      end = start + 1;  // one piece per white-space character
    } else {
      // A word runs up to the next white space or ideograph; an ideograph is a word of
      // its own, so that a line may break before and after it.
      for (size_t at = start; at < text.size() && !isSpace(text[at]);) {
        // Every such ideograph is a lead byte E4 to E9 and two continuation bytes:
        // other bytes go one by one (a continuation byte is neither white space nor
        // such a lead), and so does a lead whose sequence is cut short, so that a
        // malformed sequence never swallows the space or the letters after it.
        const auto lead = static_cast<unsigned char>(text[at]);
        const auto continues = [&text](size_t i) {
          return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        };
        if (lead < 0xE4 || lead > 0xE9 || !continues(at + 1) || !continues(at + 2)) {
          end = ++at;
          continue;
        }
        size_t next = at;
        const bool ideograph = VellomaIsLineBreakIdeograph(Utf8NextCodePoint(text, next));
        if (ideograph && at > start)
          break;
        end = at = next;
        if (ideograph)
          break;
      }
    }
    callback(text.substr(start, end - start), space);
    start = end;
  }
}

bool VellomaIsLineBreakIdeograph(uint32_t codePoint) { return codePoint >= 0x4E00 && codePoint <= 0x9FCC; }

size_t TVellomaContainer::CaretIndexAtX(std::string_view text, TVellomaFontHandle font, float x) {
  size_t best = 0;
  double bestDistance = std::fabs(double(x));
  size_t pos = 0;
  while (pos < text.size()) {
    Utf8NextCodePoint(text, pos);
    const double d = std::fabs(double(TextWidth(text.substr(0, pos), font)) - x);
    if (d < bestDistance) {
      bestDistance = d;
      best = pos;
    }
  }
  return best;
}

} // namespace lorimand
