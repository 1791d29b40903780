#pragma once
// var() substitution and math functions (calc(), min(), max(), clamp()).
//
// A math function evaluates to a pixel part and a percentage part (a TVellomaCssLength
// in px, %, or a calc length holding both). Units that need font or viewport metrics
// (em, rem, ex, ch, vw, vh, vmin, vmax) are evaluated only while metrics are current
// (TVellomaStyle::ResolveCalcValues). min(), max() and clamp() need their arguments to
// be comparable: all pixels or all percentages; a mix (min(10px, 50%)) is refused,
// since a length here cannot hold a comparison that waits for the percentage base.
//
// Limits: math functions nest at most VellomaMaxCalcDepth deep; var() references
// nest at most VellomaMaxVarDepth deep and one value grows to at most
// VellomaMaxVarTokens tokens. A value past a limit is invalid, like a cycle.

#include "Velloma/Css/Velloma.CssTokenizer.h"
#include "Velloma/Base/Velloma.Types.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace lorimand {

inline constexpr int VellomaMaxCalcDepth = 32;
inline constexpr int VellomaMaxVarDepth = 32;
inline constexpr size_t VellomaMaxVarTokens = 16384;

// Some token, at any depth, is a var() function.
bool ContainsVar(const TVellomaCssTokenList& tokens);
// Some token, at any depth, is a dimension with a metric unit.
bool ContainsMetricUnit(const TVellomaCssTokenList& tokens);
// Some math function, at any depth, holds a metric unit.
bool ContainsMetricCalc(const TVellomaCssTokenList& tokens);
// calc, min, max or clamp (ASCII case ignored).
bool IsMathFunction(const TVellomaCssToken& token);
// Evaluates a math function token (calc(), min(), max(), clamp()).
bool EvaluateMathFunction(const TVellomaCssToken& function, TVellomaCssLength& length);
// Evaluates the arguments of calc().
bool EvaluateCalc(const TVellomaCssTokenList& arguments, TVellomaCssLength& length);

// A custom property name: "--" and at least one more character.
bool IsCustomPropertyName(std::string_view name);

// The var() arguments are well formed: a custom property name, then optionally a
// comma and a fallback that is a valid declaration value (or nothing).
bool IsValidVarArguments(const TVellomaCssTokenList& arguments);

// Looks a custom property up by id: its substituted tokens, or null when it has no
// valid value.
using TVellomaCustomPropertyLookup = std::function<const TVellomaCssTokenList*(int32_t id)>;

// Replaces every var() in tokens (at any depth) by the looked-up value or its
// fallback. False when a reference has neither, or a limit is passed; the tokens are
// then unchanged. budget is the number of tokens all substitutions of one element may
// still produce; it is counted down.
bool SubstituteAllVars(TVellomaCssTokenList& tokens, const TVellomaCustomPropertyLookup& lookup, size_t& budget);

// The budget of one element's SubstituteVariables.
inline constexpr size_t VellomaVarTokenBudget = size_t(1) << 16;

} // namespace lorimand
