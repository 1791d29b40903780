// Links: Velloma
// Fuzz target: declaration blocks through the declared style (value parsers,
// shorthands, backgrounds, var() substitution with cycles and limits, math
// functions with metrics), the gradients and background layers built from them.
// Checks that nothing crashes, hangs or grows without bound, and that a style
// merged into an empty one holds the same ids. Seeds are in fuzz/css_declarations/;
// run with scripts/fuzz css_declarations SECONDS.
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace lorimand;

namespace {

// The parent's custom properties: whatever the first half of the input declares.
class TStyleSource : public TVellomaCustomPropertySource {
public:
  explicit TStyleSource(const TVellomaStyle& style) : FStyle(style) {}
  const TVellomaCssTokenList* FindInheritedCustomProperty(int32_t id) const override {
    const TVellomaPropertyValue& v = FStyle.GetProperty(id);
    if (v.Kind != pvkTokens || v.GuaranteedInvalid || v.NeedsVariables)
      return nullptr;
    return &v.Tokens;
  }

private:
  const TVellomaStyle& FStyle;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t half = text.find('\x01');
  const std::string_view parentText = half == std::string_view::npos ? std::string_view() : text.substr(0, half);
  const std::string_view ownText = half == std::string_view::npos ? text : text.substr(half + 1);

  TVellomaStyle parent;
  parent.AddStyleText(parentText, "http://example.test/");
  parent.SubstituteVariables(nullptr);
  TStyleSource source(parent);

  TVellomaStyle style;
  style.AddStyleText(ownText, "http://example.test/");
  TVellomaStyle merged;
  merged.Combine(parent);
  merged.Combine(style);
  for (const auto& [id, value] : style.Properties())
    if (!merged.HasProperty(id))
      std::abort();

  style.SubstituteVariables(&source);
  TVellomaCalcMetrics metrics;
  metrics.ViewportWidth = 800;
  metrics.ViewportHeight = 600;
  style.ResolveCalcValues(metrics);
  if (CurrentCalcMetrics() != nullptr)
    std::abort();

  TVellomaBackground background;
  background.LoadFromStyle(style, [](const TVellomaCssLength& l) { return l.Value() * 16; });
  TVellomaPosition content;
  content.Init(3, 4, 300, 150);
  TVellomaCssBorderRadius radii;
  for (int32_t i = 0; i < background.LayerCount(); ++i) {
    TVellomaBackgroundPaint paint;
    if (!background.PrepareLayer(i, content, {1, 2, 3, 4}, {1, 1, 1, 1}, radii, false, nullptr, paint))
      std::abort();
    const TVellomaWebColor current = TVellomaWebColor::Black();
    std::unique_ptr<TVellomaGradientBase> layer;
    if (auto l = background.CreateLinearLayer(i, paint, current))
      layer = std::move(l);
    else if (auto r = background.CreateRadialLayer(i, paint, current))
      layer = std::move(r);
    else if (auto c = background.CreateConicLayer(i, paint, current))
      layer = std::move(c);
    if (layer && layer->ColorPoints.size() > VellomaMaxRepeatedColorPoints + 4 &&
        layer->ColorPoints.size() > 4 * background.Images[size_t(i)]->Gradient->Stops.size() + 4)
      std::abort();
  }
  return 0;
}
