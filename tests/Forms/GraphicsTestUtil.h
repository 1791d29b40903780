#pragma once

// Small fixtures of the drawing tests: a DIB to draw onto and read back, pixel
// comparison with a tolerance and the box of drawn pixels.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "Forms/Forms.Bitmap.h"

namespace lorimand {

inline void ExpectPixelNear(const TBGRAPixel& actual, const TBGRAPixel& expected, int tolerance) {
  EXPECT_NEAR(actual.Blue, expected.Blue, tolerance) << "blue";
  EXPECT_NEAR(actual.Green, expected.Green, tolerance) << "green";
  EXPECT_NEAR(actual.Red, expected.Red, tolerance) << "red";
  EXPECT_NEAR(actual.Alpha, expected.Alpha, tolerance) << "alpha";
}

// Bounding box of the pixels with any alpha.
struct InkBox {
  bool Found = false;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // inclusive
};

inline InkBox FindInk(const TBGRABitmap& bitmap) {
  InkBox box;
  const auto pixels = bitmap.ReadPixels();
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      if (pixels[static_cast<size_t>(y) * bitmap.Width() + x].Alpha == 0) continue;
      if (!box.Found) {
        box = {true, x, y, x, y};
      } else {
        box.Left = std::min(box.Left, x);
        box.Right = std::max(box.Right, x);
        box.Top = std::min(box.Top, y);
        box.Bottom = std::max(box.Bottom, y);
      }
    }
  return box;
}

// A 32-bit top-down DIB section selected into a memory DC, filled with one colour.
class TTestDib {
 public:
  TTestDib(int width, int height, COLORREF fill) : FWidth(width) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    FBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&FBits), nullptr, 0);
    FDC = CreateCompatibleDC(nullptr);
    FOld = SelectObject(FDC, FBitmap);
    for (int i = 0; i < width * height; ++i)
      FBits[i] = TBGRAPixel{GetBValue(fill), GetGValue(fill), GetRValue(fill), 255};
  }
  ~TTestDib() {
    SelectObject(FDC, FOld);
    DeleteDC(FDC);
    DeleteObject(FBitmap);
  }
  TTestDib(const TTestDib&) = delete;
  TTestDib& operator=(const TTestDib&) = delete;

  HDC DC() const { return FDC; }
  TBGRAPixel Pixel(int x, int y) const {
    GdiFlush();
    return FBits[y * FWidth + x];
  }

 private:
  int FWidth;
  HBITMAP FBitmap = nullptr;
  HDC FDC = nullptr;
  HGDIOBJ FOld = nullptr;
  TBGRAPixel* FBits = nullptr;
};

}  // namespace lorimand
