#pragma once
// Host tiles: the data one tile shows, its colours by status and scheme, and the
// drawing of a tile in the three sizes onto a bitmap. Windows only.

#include <cstdint>
#include <string>

#include "Core/Common.Types.h"
#include "Forms/Forms.Bitmap.h"
#include "GUI/Common.ColorSchemes.h"

namespace lorimand {

class THostSnapshot;

enum TTileSize : int32_t { tsSmall = 0, tsMedium = 1, tsLarge = 2 };

struct TTileExtent {
  int32_t Width = 0, Height = 0;
};
// Designed pixels of a tile size (any other value: the medium size).
TTileExtent GetTileSize(int32_t size);

struct TTileDrawData {
  std::string DisplayName;
  std::string HostPort;
  TGrade Grade = NoGrade;
  TCertStatus Status = csPending;
  TDateTime ExpiryDate = 0;  // 0: none
  std::string ExpiryText;
};

void FillTileDrawData(TTileDrawData& data, const THostSnapshot& snapshot);
// The sample tile of the settings dialog's preview.
void FillSampleTileDrawData(TTileDrawData& data);

struct TTileColors {
  TAlphaColor Fill;
  TAlphaColor Border;
  float BorderWidth = 1;
};
TTileColors GetTileColors(const TGraphColorScheme& scheme, TCertStatus status, bool hovered, float scale);

// Draws a tile into rect of the bitmap; a selected tile gets a ring in the highlight
// colour around the whole bitmap.
void DrawTile(TBGRABitmap& bitmap, const TRectF& rect, const TTileDrawData& data, const TGraphColorScheme& scheme,
              int32_t size, bool hovered, bool selected, float scale, TAlphaColor highlight);

}  // namespace lorimand
