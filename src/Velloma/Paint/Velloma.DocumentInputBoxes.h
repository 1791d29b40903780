#pragma once
// The input handling that reads the laid-out boxes (with the document's entry points
// that hit or scroll them, defined in this unit's .cpp), and the drawing of the form
// controls' faces into their boxes.

#include "Velloma/Base/Velloma.Types.h"

namespace lorimand {

class TVellomaElement;
class TVellomaRenderItem;

// The border box of a box as laid out, before any scrolling: the union of an inline
// box's fragments (what getBoundingClientRect gives for an unscrolled page).
TVellomaPosition VellomaUnscrolledBox(const TVellomaRenderItem& box);

// Paints the faces of the form controls of a laid-out tree (each replaced box's
// element draws into its content box moved by dx, dy); for a painter that draws the
// boxes' backgrounds and borders itself first.
void VellomaDrawControls(TVellomaRenderItem& root, float dx, float dy, const TVellomaPosition* clip);
// The face of one replaced box: its element draws into the box's content box moved by
// dx, dy.
void VellomaDrawControlFace(TVellomaElement& element, const TVellomaRenderItem& box, float dx, float dy,
                            const TVellomaPosition* clip);

} // namespace lorimand
