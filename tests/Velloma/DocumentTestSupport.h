#pragma once
// Helpers of the document tests: a test container with an 800 x 600 viewport (the
// window size the Chromium references use) and a click hook, and small lookups.

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Css/Velloma.MediaQuery.h"
#include "VellomaTestDoubles.h"

#include <functional>
#include <memory>
#include <string>

namespace lorimand {

class TDocContainer : public TTestContainer {
public:
  std::function<bool(TVellomaElement*)> OnClickHook;
  std::vector<std::string> Clicks;
  void GetMediaFeatures(TVellomaMediaFeatures& f) override {
    f.MediaType = cmtScreen;
    f.Width = Width;
    f.Height = 600;
    f.DeviceWidth = 800;
    f.DeviceHeight = 600;
  }
  bool OnElementClick(TVellomaElement* e) override {
    Clicks.push_back(e->TagName() + "#" + e->GetAttribute("id", ""));
    return OnClickHook ? OnClickHook(e) : false;
  }
  float Width = 800;
};

inline std::unique_ptr<TVellomaDocument> MakeDoc(std::string_view html, TVellomaContainer* c = nullptr,
                                                 std::string_view user = {}) {
  return TVellomaDocument::CreateFromString(html, c, "", user);
}

inline const TVellomaCssProperties& CssOf(const TVellomaDocument& d, std::string_view id) {
  TVellomaElement* e = d.GetElementById(id);
  if (!e)
    throw std::runtime_error("no element " + std::string(id));
  return e->Css();
}

} // namespace lorimand
