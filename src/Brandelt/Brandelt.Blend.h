#pragma once

// Row-wise blending of 32-bit device-independent bitmap rows for the tree's
// painting (blended selection and blended rubber band).
//
// The rows are plain memory: four bytes per pixel (blue, green, red, alpha),
// rows stored top-down with a stride of the width times 4 bytes (which is
// always a whole number of 32-bit words). Nothing here talks to a window, so
// the same code runs natively in the tests and under Windows in the tree; the
// window side only finds the pixel memory of the bitmap selected into a device
// context and hands it over.
//
// Every blend treats all four bytes of a pixel alike, the alpha byte included.
// The rows are blended with SSE2 (16-bit lanes, two pixels per register) where
// the compiler targets it; the plain loops compute the same bytes and serve
// every other target, the tails and the tests.

#include <cstddef>
#include <cstdint>

namespace lorimand {

// Constant-alpha blend of a source row onto a destination row, per byte:
//   D = clamp(((S x A + D x (256 - A)) >> 8) + Bias, 0, 255).
void BlendBytesConstantAlpha(const uint8_t* Source, uint8_t* Dest, size_t Pixels, uint8_t Alpha, int16_t Bias);
void BlendBytesConstantAlphaPlain(const uint8_t* Source, uint8_t* Dest, size_t Pixels, uint8_t Alpha, int16_t Bias);

// Blend of a constant colour into a destination row. Color is a GDI colour
// 0x00BBGGRR, applied as blue, green, red and 0 to the pixel's bytes:
//   D = (D x (256 - A) + C x A) >> 8
// so the alpha byte fades towards 0 with the same weight.
void BlendBytesColor(uint8_t* Dest, size_t Pixels, uint8_t Alpha, uint32_t Color);
void BlendBytesColorPlain(uint8_t* Dest, size_t Pixels, uint8_t Alpha, uint32_t Color);

// The pixel memory of a 32-bit top-down bitmap.
struct TDibRows {
  uint8_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Valid() const { return Bits != nullptr && Width > 0 && Height > 0; }
  // Bytes per row: the width times 32 bits rounded up to whole 32-bit words.
  size_t Stride() const { return static_cast<size_t>(Width) * 4; }
  uint8_t* Row(int32_t Y) const { return Bits + static_cast<size_t>(Y) * Stride(); }
};

// The blend modes of BlendRows.
enum TBlendMode : int32_t {
  bmConstantAlpha = 0,  // the source rows blended onto the destination rows
  bmMasterAlpha = 1,    // not used by the tree: does nothing
  bmConstantAlphaAndColor = 3  // a constant colour blended into the destination rows
};

// Blends the rectangle (Left, Top, Right, Bottom; right and bottom exclusive):
// mode bmConstantAlpha blends each row of the rectangle in Source onto Dest at
// (TargetX, TargetY) with the constant alpha and the bias (the low 16 bits of
// BiasOrColor, signed); mode bmConstantAlphaAndColor blends the colour
// BiasOrColor into the rectangle of Dest (Source is not read). Any other mode,
// an empty rectangle or a missing bitmap does nothing. The rectangle (and the
// target area) is clipped to the bitmaps, so no pixel outside them is read or
// written.
void BlendRows(const TDibRows& Source, const TDibRows& Dest, int32_t Left, int32_t Top, int32_t Right,
               int32_t Bottom, int32_t TargetX, int32_t TargetY, int32_t Mode, uint8_t ConstantAlpha,
               uint32_t BiasOrColor);

}  // namespace lorimand
