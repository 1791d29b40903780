/*
 * Turns the tokens of a background declaration into longhand properties on a style.
 * AddBackgroundDeclaration picks out the ids handled here, splits the value at its commas into
 * layers and passes them to one parser per kind of value. Each parser collects its lists in locals
 * and writes to the style only after the last layer has parsed, so one bad layer drops the
 * declaration and leaves the style as it was. The lists run in parallel: entry n of each belongs
 * to layer n.
 */
#include "Velloma/Css/Velloma.BackgroundDeclarations.h"

#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Css/Velloma.Gradient.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"

namespace lorimand {

namespace {

// Each layer must be exactly one token; a layer with none or several returns before the first
// SetProperty.
void ParseImageList(TVellomaStyle& style, const std::vector<TVellomaTokenPtrs>& layers, std::string_view baseUrl,
                    bool important) {
  TVellomaCssTokenList images;
  for (const auto& layer : layers) {
    if (layer.size() != 1)
      return;
    // The layers hold only pointers to tokens, so the style is given its own copies.
    images.push_back(CloneToken(*layer[0]));
  }
  style.SetProperty(vsid_background_image, TVellomaPropertyValue::MakeTokens(std::move(images), important, false));
  // Url tokens are stored as written, so the base URL has to go with them.
  style.SetProperty(vsid_background_image_baseurl,
                    TVellomaPropertyValue::MakeString(std::string(baseUrl), important));
}

// CSS Backgrounds 3 3.4: one repeat keyword, or a pair of repeat and no-repeat
// (horizontal, then vertical) that one keyword can stand for.
bool ParseRepeat(TVellomaTokenView layer, size_t& i, int32_t& value) {
  // On failure i has not moved, so ExpandBackground can try the same token as something else.
  if (!ParseKeyword(TokenAt(layer, i), VellomaRepeatKeywords, 0, value))
    return false;
  int32_t second = 0;
  // Only repeat (0) and no-repeat (3) may start a pair. After repeat-x a second keyword stays
  // unread, and the callers then reject the layer.
  if ((value == 0 || value == 3) && ParseKeyword(TokenAt(layer, i + 1), "repeat;no-repeat", 0, second)) {
    const bool x = value == 0, y = second == 0;
    // Folds the two axes into one index: "no-repeat repeat" has x false and y true and gives 2,
    // repeat-y; "repeat no-repeat" gives 1, repeat-x.
    value = x ? (y ? 0 : 1) : (y ? 2 : 3);
    ++i;
  }
  ++i;
  return true;
}

// Serves repeat, attachment, origin and clip. Repeat alone may take two tokens in a layer, so it
// goes through ParseRepeat; the others need exactly one keyword, stored as its index in the id's
// list.
void ParseKeywordList(TVellomaStyle& style, int32_t id, const std::vector<TVellomaTokenPtrs>& layers, bool important) {
  std::vector<int32_t> values;
  const std::string_view keywords = KeywordListOf(id);
  for (const auto& layer : layers) {
    int32_t index = 0;
    size_t i = 0;
    if (id == vsid_background_repeat) {
      if (!ParseRepeat(layer, i, index) || i != layer.size())
        return;
    } else if (layer.size() != 1 || !ParseKeyword(layer[0], keywords, 0, index)) {
      return;
    }
    values.push_back(index);
  }
  style.SetProperty(id, TVellomaPropertyValue::MakeIntegerList(std::move(values), important));
}

void ParsePositionList(TVellomaStyle& style, const std::vector<TVellomaTokenPtrs>& layers, bool important) {
  std::vector<TVellomaCssLength> xs, ys;
  for (const auto& layer : layers) {
    size_t i = 0;
    TVellomaCssLength x, y;
    // The second test rejects tokens left over after a valid position.
    if (!ParsePositionPair(layer, i, x, y, true) || i != layer.size())
      return;
    xs.push_back(x);
    ys.push_back(y);
  }
  // One declaration becomes two properties, whose lists have equal length because x and y are
  // pushed together.
  style.SetProperty(vsid_background_position_x, TVellomaPropertyValue::MakeLengthList(std::move(xs), important));
  style.SetProperty(vsid_background_position_y, TVellomaPropertyValue::MakeLengthList(std::move(ys), important));
}

void ParseSizeList(TVellomaStyle& style, const std::vector<TVellomaTokenPtrs>& layers, bool important) {
  std::vector<TVellomaCssSize> sizes;
  for (const auto& layer : layers) {
    size_t i = 0;
    TVellomaCssSize size;
    if (!ParseBackgroundSize(layer, i, size) || i != layer.size())
      return;
    sizes.push_back(size);
  }
  style.SetProperty(vsid_background_size, TVellomaPropertyValue::MakeSizeList(std::move(sizes), important));
}

// CSS Backgrounds 3 3.10: the background shorthand; a colour only in the final layer.
void ExpandBackground(TVellomaStyle& style, const std::vector<TVellomaTokenPtrs>& layers, std::string_view baseUrl,
                      bool important) {
  std::vector<TVellomaCssLength> xs, ys;
  std::vector<TVellomaCssSize> sizes;
  std::vector<int32_t> repeats, attachments, origins, clips;
  TVellomaCssTokenList images;
  TVellomaWebColor colour = TVellomaWebColor::Transparent();
  for (size_t l = 0; l < layers.size(); ++l) {
    const TVellomaTokenPtrs& layer = layers[l];
    if (layer.empty())
      return;
    // In an earlier layer a colour token matches no branch, which drops the whole shorthand.
    const bool last = l + 1 == layers.size();
    TVellomaCssLength x = TVellomaCssLength::Make(0, cssUnitsPercentage), y = x;
    TVellomaCssSize size =
        TVellomaCssSize::Make(TVellomaCssLength::MakePredefined(0), TVellomaCssLength::MakePredefined(0));
    // Used when the layer names no box: origin and clip then differ, whereas a single box keyword
    // sets both.
    int32_t repeat = 0, attachment = 0, origin = 1, clip = 0;
    bool hasColour = false, hasImage = false, hasPosition = false, hasRepeat = false, hasAttachment = false;
    int boxes = 0;
    size_t i = 0;
    // Components may come in any order, each at most once; a repeated one falls through to the
    // final return. The chain relies on a failed attempt leaving i in place for the next branch.
    while (i < layer.size()) {
      const TVellomaCssToken* t = layer[i];
      int32_t index = 0;
      if (last && !hasColour && ParseColor(t, colour)) {
        hasColour = true;
      } else if (!hasImage && IsBackgroundImageToken(t)) {
        images.push_back(CloneToken(*t));
        hasImage = true;
      } else if (!hasPosition && ParsePositionAndSize(layer, i, x, y, size)) {
        hasPosition = true;
        continue;  // i is past what the position used
      } else if (!hasRepeat && ParseRepeat(layer, i, repeat)) {
        hasRepeat = true;
        continue;
      } else if (!hasAttachment && ParseKeyword(t, VellomaAttachmentKeywords, 0, attachment)) {
        hasAttachment = true;
      } else if (boxes == 0 && ParseKeyword(t, VellomaBoxKeywords, 0, index)) {
        // The first box keyword sets both values and a second replaces only clip, so "padding-box
        // content-box" gives origin padding-box and clip content-box. A third is rejected.
        origin = clip = index;
        boxes = 1;
      } else if (boxes == 1 && ParseKeyword(t, VellomaBoxKeywords, 0, index)) {
        clip = index;
        boxes = 2;
      } else {
        return;
      }
      ++i;
    }
    // Keeps images in step with the other lists. For "url(a.png) no-repeat, red" the images are
    // the url and none, and the repeats 3 and 0.
    if (!hasImage) {
      TVellomaCssToken none(ctkIdent, "none");
      none.Text = "none";
      images.push_back(std::move(none));
    }
    xs.push_back(x);
    ys.push_back(y);
    sizes.push_back(size);
    repeats.push_back(repeat);
    attachments.push_back(attachment);
    origins.push_back(origin);
    clips.push_back(clip);
  }
  // Every longhand is written, including those the shorthand left out, which get the defaults set
  // above.
  style.SetProperty(vsid_background_color, TVellomaPropertyValue::MakeColor(colour, important));
  style.SetProperty(vsid_background_image, TVellomaPropertyValue::MakeTokens(std::move(images), important, false));
  style.SetProperty(vsid_background_image_baseurl, TVellomaPropertyValue::MakeString(std::string(baseUrl), important));
  style.SetProperty(vsid_background_position_x, TVellomaPropertyValue::MakeLengthList(std::move(xs), important));
  style.SetProperty(vsid_background_position_y, TVellomaPropertyValue::MakeLengthList(std::move(ys), important));
  style.SetProperty(vsid_background_size, TVellomaPropertyValue::MakeSizeList(std::move(sizes), important));
  style.SetProperty(vsid_background_repeat, TVellomaPropertyValue::MakeIntegerList(std::move(repeats), important));
  style.SetProperty(vsid_background_attachment,
                    TVellomaPropertyValue::MakeIntegerList(std::move(attachments), important));
  style.SetProperty(vsid_background_origin, TVellomaPropertyValue::MakeIntegerList(std::move(origins), important));
  style.SetProperty(vsid_background_clip, TVellomaPropertyValue::MakeIntegerList(std::move(clips), important));
}

} // namespace

// The keyword none counts as an image, so in the shorthand it uses up the layer's single image
// slot.
bool IsBackgroundImageToken(const TVellomaCssToken* token) {
  if (!token)
    return false;
  if (TokenIdentText(token) == "none")
    return true;
  std::string url;
  if (ParseUrl(token, url))
    return true;
  return token->Kind == ctkFunctionBlock && IsGradientFunctionName(token->Value);
}

// The result tells whether the id belongs here, not whether the value was valid: a rejected or
// empty value still returns true, with nothing set.
bool AddBackgroundDeclaration(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, std::string_view baseUrl,
                              bool important) {
  switch (id) {
  case vsid_background:
  case vsid_background_image:
  case vsid_background_repeat:
  case vsid_background_origin:
  case vsid_background_clip:
  case vsid_background_attachment:
  case vsid_background_position:
  case vsid_background_size:
    break;
  default:
    return false;
  }
  const std::vector<TVellomaTokenPtrs> layers = SplitByComma(tokens);
  if (layers.empty())
    return true;
  switch (id) {
  case vsid_background:
    ExpandBackground(style, layers, baseUrl, important);
    break;
  case vsid_background_image:
    ParseImageList(style, layers, baseUrl, important);
    break;
  case vsid_background_position:
    ParsePositionList(style, layers, important);
    break;
  case vsid_background_size:
    ParseSizeList(style, layers, important);
    break;
  // Only repeat, origin, clip and attachment get here, since the first switch has turned away
  // other ids.
  default:
    ParseKeywordList(style, id, layers, important);
    break;
  }
  return true;
}

} // namespace lorimand
