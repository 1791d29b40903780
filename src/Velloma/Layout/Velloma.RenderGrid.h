#pragma once
// Layout of grid containers (CSS Grid Layout 1, in a reduced form): explicit tracks
// from grid-template-columns and grid-template-rows (lengths, percentages, fr,
// auto, min-content, max-content, minmax pairs and counted repeat()), implicit auto
// tracks as placement needs them, line-number (negative ones from the end of the
// explicit grid) and span placement with sparse row-major auto-placement, gaps,
// the track sizing of Velloma.GridItem.h, and per-item alignment inside the grid
// area (justify-self, align-self with baselines shared along an item's first row,
// auto margins). Named lines and areas, implicit tracks before the explicit grid and
// dense packing are not supported.
// The entry point is VellomaLayoutGrid (Velloma.BoxLayout.h).

#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Layout/Velloma.GridItem.h"
