#pragma once
// The host interface of a document: everything a document needs from outside (fonts
// and text measuring, drawing, images, backgrounds, borders, list markers, clipping,
// imported style sheets, base URL, title, cursor, clicks, viewport, media features,
// language) is a virtual operation here. The program's container carries them out on
// a TVellomaCanvas.

#include "Velloma/Css/Velloma.FontDescription.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace lorimand {

class TVellomaCanvas;
class TVellomaConicGradientLayer;
class TVellomaLinearGradientLayer;
class TVellomaRadialGradientLayer;
class TVellomaDocument;
class TVellomaElement;
struct TVellomaBackgroundPaint;
struct TVellomaListMarker;
struct TVellomaMediaFeatures;

// Device-context handle passed through drawing calls (the program's container ignores it).
using TVellomaDC = uintptr_t;
using TVellomaAttributeMap = std::map<std::string, std::string>;

// A CJK unified ideograph of the basic block (U+4E00 to U+9FCC): a word of its own in
// SplitText, with a line break allowed before and after it.
bool VellomaIsLineBreakIdeograph(uint32_t codePoint);

class TVellomaContainer {
public:
  virtual ~TVellomaContainer() = default;

  // Creates a font and fills its metrics; called once per font key.
  virtual TVellomaFontHandle CreateFont(const TVellomaFontDescription& description, TVellomaDocument* document,
                                        TVellomaFontMetrics& metrics) = 0;
  virtual void DeleteFont(TVellomaFontHandle font) = 0;
  virtual float TextWidth(std::string_view text, TVellomaFontHandle font) = 0;
  virtual void DrawText(TVellomaDC dc, std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour,
                        const TVellomaPosition& box) = 0;
  // Pixels for a length in points.
  virtual float PtToPx(float points) = 0;
  virtual float GetDefaultFontSize() = 0;
  virtual std::string GetDefaultFontName() = 0;
  virtual void DrawListMarker(TVellomaDC dc, const TVellomaListMarker& marker) = 0;
  virtual void LoadImage(std::string_view src, std::string_view baseUrl, bool redrawOnReady) = 0;
  // Natural size of the image held for the URL; 0 x 0 when none. Starts no load.
  virtual void GetImageSize(std::string_view src, std::string_view baseUrl, float& width, float& height) = 0;
  virtual void DrawBackgroundImage(TVellomaDC dc, const TVellomaBackgroundPaint& paint, std::string_view url,
                                   std::string_view baseUrl) = 0;
  virtual void DrawSolidFill(TVellomaDC dc, const TVellomaBackgroundPaint& paint, const TVellomaWebColor& colour) = 0;
  virtual void DrawLinearGradient(TVellomaDC dc, const TVellomaBackgroundPaint& paint,
                                  const TVellomaLinearGradientLayer& gradient) = 0;
  virtual void DrawRadialGradient(TVellomaDC dc, const TVellomaBackgroundPaint& paint,
                                  const TVellomaRadialGradientLayer& gradient) = 0;
  virtual void DrawConicGradient(TVellomaDC dc, const TVellomaBackgroundPaint& paint,
                                 const TVellomaConicGradientLayer& gradient) = 0;
  // root: the element has no parent.
  virtual void DrawBorders(TVellomaDC dc, const TVellomaBorders& borders, const TVellomaPosition& rect, bool root) = 0;
  virtual void SetCaption(std::string_view caption) = 0;
  virtual void SetBaseUrl(std::string_view baseUrl) = 0;
  virtual void OnLink(TVellomaDocument* document, TVellomaElement* element) = 0;
  virtual void OnAnchorClick(std::string_view url, TVellomaElement* element) = 0;
  // True when the host handled the click (bubbling stops).
  virtual bool OnElementClick(TVellomaElement* element);
  // left: the pointer leaves the element (true) or enters it (false).
  virtual void OnElementHover(TVellomaElement* element, bool left) = 0;
  virtual void SetCursor(std::string_view cursor) = 0;
  // transform: 0 none, 1 capitalize, 2 uppercase, 3 lowercase.
  virtual void TransformText(std::string& text, uint8_t transform) = 0;
  // The text of a linked or imported style sheet ("" when it cannot be fetched).
  // baseUrl comes in as the base the url is relative to (empty: the container's own)
  // and goes out as the base URL to resolve the fetched text against.
  virtual void ImportCss(std::string& text, std::string_view url, std::string& baseUrl) = 0;
  // Cuts the text into words and white-space characters (space, tab, LF, CR, FF) and
  // calls back once per piece in order: each white-space character is a piece of its
  // own (two spaces are two pieces), and so is every CJK unified ideograph (U+4E00 to
  // U+9FCC).
  using TSplitCallback = std::function<void(std::string_view piece, bool isSpace)>;
  virtual void SplitText(std::string_view text, const TSplitCallback& callback);
  virtual void PushOpacity(float opacity);
  virtual void PopOpacity();
  // Saves the drawing state and clips; DelClip restores it.
  virtual void SetClip(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) = 0;
  virtual void DelClip() = 0;
  virtual void GetViewport(TVellomaPosition& viewport) = 0;
  virtual void GetMediaFeatures(TVellomaMediaFeatures& features) = 0;
  virtual void GetLanguage(std::string& language, std::string& culture) = 0;
  // A host-made element for a tag, asked before the document's own classes; null for none.
  virtual TVellomaElement* CreateElement(std::string_view tagName, const TVellomaAttributeMap& attributes,
                                         TVellomaDocument* document) = 0;
  // False when CreateElement never makes one: the document then skips gathering the
  // attributes for it.
  virtual bool CreatesElements() const { return true; }
  // Selection highlight; the base class does nothing.
  virtual void FillRect(TVellomaDC dc, const TVellomaPosition& rect, const TVellomaWebColor& colour);
  // Text decorations; style 0 solid, 1 double, 2 dotted, 3 dashed, 4 wavy. The base
  // class does nothing.
  virtual void DrawLine(TVellomaDC dc, float x1, float y1, float x2, float y2, const TVellomaWebColor& colour,
                        float width, uint8_t style);

  // Form controls: the canvas they paint their faces on (null: they paint none), the
  // caret's blink phase (the view toggles it) and the system clipboard as UTF-8 text.
  // The base class has no canvas, a visible caret and an empty clipboard.
  virtual TVellomaCanvas* ControlCanvas() { return nullptr; }
  virtual bool CaretVisible() { return true; }
  virtual std::string GetClipboardText() { return {}; }
  virtual void SetClipboardText(std::string_view) {}

  // The byte index of the code-point boundary whose prefix width is nearest to x
  // (the earlier one on a tie).
  size_t CaretIndexAtX(std::string_view text, TVellomaFontHandle font, float x);
};

} // namespace lorimand
