#pragma once
// The program's host of a document: carries the container's operations out on a
// TVellomaCanvas (the Direct2D one in the program), keeps the loaded images (through
// TVellomaImageLoader) and the imported style sheets, and hands the host's decisions
// (anchor and element clicks, downloads, title changes) to callbacks. The engine never
// opens a connection itself: web images and style sheets come only through OnFetchUrl.
//
// Windows only.

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/View/Velloma.ImageLoader.h"
#include "Velloma/Css/Velloma.MediaQuery.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lorimand {

class TVellomaNativeContainer : public TVellomaContainer {
public:
  explicit TVellomaNativeContainer(TVellomaCanvas* canvas);
  ~TVellomaNativeContainer() override;

  TVellomaFontHandle CreateFont(const TVellomaFontDescription& description, TVellomaDocument* document,
                                TVellomaFontMetrics& metrics) override;
  void DeleteFont(TVellomaFontHandle font) override;
  float TextWidth(std::string_view text, TVellomaFontHandle font) override;
  void DrawText(TVellomaDC dc, std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour,
                const TVellomaPosition& box) override;
  float PtToPx(float points) override;
  float GetDefaultFontSize() override { return DefaultFontSize; }
  std::string GetDefaultFontName() override { return DefaultFontName; }
  // One list marker in its box: a circle outlined 1 px wide, a disc or a square filled,
  // each as large as the box's shorter side, at the box's top-left corner; for the
  // numbered types without a text of their own the index and "." in the marker's font
  // (nothing without a font). An image marker whose image is held draws the image at
  // its natural size instead, with its top on the box's top and its right edge on the
  // box's right edge; otherwise the type's marker is drawn.
  void DrawListMarker(TVellomaDC dc, const TVellomaListMarker& marker) override;
  void LoadImage(std::string_view src, std::string_view baseUrl, bool redrawOnReady) override;
  void GetImageSize(std::string_view src, std::string_view baseUrl, float& width, float& height) override;
  void DrawBackgroundImage(TVellomaDC dc, const TVellomaBackgroundPaint& paint, std::string_view url,
                           std::string_view baseUrl) override;
  void DrawSolidFill(TVellomaDC dc, const TVellomaBackgroundPaint& paint, const TVellomaWebColor& colour) override;
  void DrawLinearGradient(TVellomaDC dc, const TVellomaBackgroundPaint& paint,
                          const TVellomaLinearGradientLayer& gradient) override;
  void DrawRadialGradient(TVellomaDC dc, const TVellomaBackgroundPaint& paint,
                          const TVellomaRadialGradientLayer& gradient) override;
  void DrawConicGradient(TVellomaDC dc, const TVellomaBackgroundPaint& paint,
                         const TVellomaConicGradientLayer& gradient) override;
  void DrawBorders(TVellomaDC dc, const TVellomaBorders& borders, const TVellomaPosition& rect, bool root) override;
  void SetCaption(std::string_view caption) override;
  void SetBaseUrl(std::string_view baseUrl) override { BaseUrl = baseUrl; }
  void OnLink(TVellomaDocument*, TVellomaElement*) override {}
  void OnAnchorClick(std::string_view url, TVellomaElement* element) override;
  bool OnElementClick(TVellomaElement* element) override;
  void OnElementHover(TVellomaElement*, bool) override {}
  void SetCursor(std::string_view cursor) override { Cursor = cursor; }
  void TransformText(std::string& text, uint8_t transform) override;
  void ImportCss(std::string& text, std::string_view url, std::string& baseUrl) override;
  void PushOpacity(float opacity) override;
  void PopOpacity() override;
  void SetClip(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) override;
  void DelClip() override;
  void GetViewport(TVellomaPosition& viewport) override;
  void GetMediaFeatures(TVellomaMediaFeatures& features) override;
  void GetLanguage(std::string& language, std::string& culture) override;
  TVellomaElement* CreateElement(std::string_view, const TVellomaAttributeMap&, TVellomaDocument*) override {
    return nullptr;
  }
  bool CreatesElements() const override { return false; }
  void FillRect(TVellomaDC dc, const TVellomaPosition& rect, const TVellomaWebColor& colour) override;
  void DrawLine(TVellomaDC dc, float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                uint8_t style) override;

  // Empties the imported style sheets (at every new page).
  void ClearCssCache() { CssCache.clear(); }
  // The image held or loaded for the source (0 when none).
  TVellomaImageHandle ImageFor(std::string_view src, std::string_view baseUrl);
  TVellomaImageLoader& Images() { return Loader; }

  std::string BaseUrl;
  float DefaultFontSize = 16;
  std::string DefaultFontName = "serif";
  float ViewportWidth = 1024;
  float ViewportHeight = 768;
  std::function<void(const std::string& url)> OnAnchorClicked;
  std::function<bool(TVellomaElement* element)> OnElementClicked;
  // Fetches a web URL; true with the bytes on success. Unset: nothing is fetched.
  std::function<bool(const std::string& url, std::vector<uint8_t>& bytes)> OnFetchUrl;
  std::function<void()> OnCaptionChanged;
  std::string Caption;
  std::string Cursor;
  int32_t MediaType = cmtScreen;

private:
  struct TCssEntry {
    std::string Text;
    std::string BaseUrl;
  };
  TVellomaCanvas* Canvas;
  TVellomaImageLoader Loader;
  std::unordered_map<std::string, TCssEntry> CssCache;
};

} // namespace lorimand
