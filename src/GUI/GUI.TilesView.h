#pragma once
// Host tiles: the data one tile shows, its colours by status and scheme, and the
// drawing of a tile in the three sizes onto a bitmap. Windows only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Control.h"
#include "GUI/Common.ColorSchemes.h"

namespace lorimand {

class THostSnapshot;
class TSettingsManager;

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

// Opaque 0xRRGGBB of a colour and back, for the readable-text rule of the colour
// schemes' unit.
uint32_t RgbOf(const TAlphaColor& c);
// A text colour on an opaque fill as drawn: `text` blended over the fill at its alpha
// when that reads (MinTextContrast), else the readable colour, opaque.
TAlphaColor ReadableOnFill(const TAlphaColor& text, const TAlphaColor& fill);

// Draws a tile into rect of the bitmap; a selected tile gets a ring in the highlight
// colour around the whole bitmap.
void DrawTile(TBGRABitmap& bitmap, const TRectF& rect, const TTileDrawData& data, const TGraphColorScheme& scheme,
              int32_t size, bool hovered, bool selected, float scale, TAlphaColor highlight);

// The tiles of the hosts in rows that wrap at the window's width, scrolled by the
// wheel and the vertical scroll bar. The snapshots are held with shared ownership:
// what GetSelectedShared hands out stays valid after the next Update.
class TTilesView : public TCustomControl {
 public:
  explicit TTilesView(TComponent* owner);
  // Update() of the window (paints what is invalid now) stays beside the list's Update.
  using TCustomControl::Update;
  // Takes the new list, re-filters, keeps the selected host and repaints.
  void Update(THostSnapshotList snapshots);
  void Update(const TSharedSnapshotList& snapshots);
  // Shows the hosts whose display name or address holds the (trimmed) text, ignoring case.
  void ApplyFilter(const std::string& text);
  const THostSnapshot* GetSelectedSnapshot() const;
  std::shared_ptr<const THostSnapshot> GetSelectedShared() const;
  // The scheme of these settings (COLOR_SCHEME, else by the system theme).
  void ReloadColorScheme(const TSettingsManager& settings);
  void SetTileSize(int32_t size);
  // Selects the shown tile of this host (none when it is not shown), without the event.
  void SelectId(int32_t id);
  size_t VisibleCount() const { return FVisible.size(); }
  int32_t SelectedIndex() const { return FSelectedIndex; }
  int32_t HoverIndex() const { return FHoverIndex; }
  // The client rectangle of a shown position (scrolled), for tests and hit testing.
  RECT TileRect(int32_t position) const;
  const TGraphColorScheme& ColorScheme() const { return FScheme; }
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnRowDblClick;

 protected:
  void Paint(TCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseLeave() override;
  void DblClick() override;
  bool DoMouseWheel(TShiftState shift, int delta, POINT pos) override;
  void Resize() override;
  void WndProc(TMessage& message) override;

 private:
  void Rebuild();
  int32_t PositionAt(int x, int y) const;
  int32_t Columns() const;
  int32_t ContentHeight() const;
  void UpdateScrollBar();
  void ScrollTo(int32_t offset);
  int32_t SelectedId() const;
  void Reselect(int32_t id);
  std::vector<std::shared_ptr<const THostSnapshot>> FSnapshots;
  std::vector<size_t> FVisible;
  std::string FFilter;
  TGraphColorScheme FScheme;
  int32_t FTileSize = tsMedium;
  int32_t FSelectedIndex = -1;
  int32_t FHoverIndex = -1;
  int32_t FDownIndex = -1;  // the tile the left button last went down on, -1 for none
  int32_t FScroll = 0;
  std::array<int32_t, 3> FScrollShown{-1, -1, -1};  // the scroll bar's range, page and position as last set
  // Drawn tiles by everything that shows on them: a repaint draws only the tiles
  // whose look changed and copies the others. Entries unused by the last paint go
  // when the cache outgrows what one paint needs.
  struct TTileImage {
    std::vector<TBGRAPixel> Pixels;
    uint32_t Used = 0;
  };
  std::unordered_map<std::string, TTileImage> FTileCache;
  uint32_t FPaintCount = 0;
  std::vector<TBGRAPixel> FFrame;
};

}  // namespace lorimand
