#pragma once
// Background declarations: the background shorthand and the layered longhands, read
// into per-layer lists of the declared style (one entry per comma-separated layer,
// first layer first).
//
//   background-color          pvkColor
//   background-image          pvkTokens: one token per layer (url, gradient or "none")
//   background-image-baseurl  pvkString: the base URL of the declaration's text
//   background-position-x/-y  pvkLengthList (keywords as percentages)
//   background-size           pvkSizeList (auto 0, cover 1, contain 2 as keyword lengths)
//   background-repeat         pvkIntegerList: "repeat;repeat-x;repeat-y;no-repeat"
//   background-attachment     pvkIntegerList: "scroll;fixed"
//   background-origin/-clip   pvkIntegerList: "border-box;padding-box;content-box"
//
// A layer that does not parse drops the whole declaration.

#include "Velloma/Css/Velloma.CssValueParsers.h"

#include <cstdint>
#include <string_view>

namespace lorimand {

class TVellomaStyle;

// Handles background and its longhands; false for other ids.
bool AddBackgroundDeclaration(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, std::string_view baseUrl,
                              bool important);
// "none", a URL, or a gradient function.
bool IsBackgroundImageToken(const TVellomaCssToken* token);

} // namespace lorimand
