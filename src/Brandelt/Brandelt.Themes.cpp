#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

bool IsDarkBackground(uint32_t ColorRef) {
  const double red = ColorRef & 0xFF, green = (ColorRef >> 8) & 0xFF, blue = (ColorRef >> 16) & 0xFF;
  return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255.0 < 0.5;
}

THeaderEdge HeaderCellEdge(TVTHeaderStyle Style, bool Pressed, bool Hot, bool RightEdge) {
  using namespace edge;
  const uint32_t right = RightEdge ? Right : 0;
  switch (Style) {
    case hsThickButtons:
      if (Pressed) return {Raised, Flat | Soft | Adjust | Middle | AllSides};
      return {Raised, Soft | Adjust | Middle | Left | Top | Bottom | right};
    case hsFlatButtons:
      if (Pressed) return {SunkenOuter, Adjust | Middle | AllSides};
      return {RaisedInner, Adjust | Middle | Left | Top | Bottom | right};
    case hsPlates:
      if (Pressed) return {SunkenOuter, Adjust | Middle | AllSides};
      if (Hot) return {RaisedInner, Adjust | Middle | Left | Top | Bottom | right};
      return {RaisedInner, Soft | Adjust | Middle | AllSides};
  }
  return {};
}

int32_t HeaderItemThemeState(bool Hot, bool Pressed, bool Sorted) {
  // HIS_NORMAL 1, HIS_HOT 2, HIS_PRESSED 3; HIS_SORTEDNORMAL 4, HIS_SORTEDHOT 5, HIS_SORTEDPRESSED 6.
  const int32_t state = Pressed ? 3 : Hot ? 2 : 1;
  return Sorted ? state + 3 : state;
}

}  // namespace lorimand
