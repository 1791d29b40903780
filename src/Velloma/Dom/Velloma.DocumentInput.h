#pragma once
// The document's pointer, focus, key and wheel entry points (declared with the
// document, defined in this unit's .cpp, and those that read the laid-out boxes in
// Velloma.DocumentInputBoxes.cpp of the painting layer): hover, active and pressed
// states with restyling, clicks, focus by click and by Tab in the HTML sequential navigation
// order, keys and typed text to the focused element, the wheel to the element under
// the pointer. The view calls them with document and client points, Windows
// virtual-key codes (Velloma.ElTextInput.h) and UTF-8 text.
//
// Scrolling boxes (overflow scroll or auto on an axis): keys the focused element does
// not take (arrows by 40 px, Page Up/Down and Space/Shift+Space by seven eighths of
// the box, Home/End to its ends) scroll the innermost box around the focused element,
// or else around the element last pressed, that can still move that way on an axis
// the user may scroll; at its end the box around it takes the key, and at the last
// one the view scrolls the page. After the wheel, a key or the page moved content
// under the pointer, the hover and the cursor are found again at the same point. An
// element is scrolled into view (anchor jumps) as CSSOM View does it with block
// "start" and inline "nearest": every scrolling box on its containing-block chain,
// innermost first, hidden axes included, then the page.
//
// Sequential focus order (HTML "tabindex"): elements with a positive tabindex first,
// by ascending value and then in tree order; then, in tree order, those with
// tabindex 0 and the focusable-by-default ones without a valid tabindex (text fields,
// text areas, buttons, check boxes, radio buttons, links with an href). A negative
// tabindex keeps an element out of the sequence (it still takes focus by click);
// disabled controls and elements that are not rendered never take focus. Of a named
// radio group only the checked radio is in the sequence, or, when none is checked,
// the first one reached.

#include <cstdint>
#include <vector>

namespace lorimand {

class TVellomaElement;

// The element takes focus by click or by Tab (tabindex < 0 counts for click only).
bool VellomaIsFocusable(const TVellomaElement* element);
// The element's tabindex when it has a valid one.
bool VellomaTabIndex(const TVellomaElement* element, int32_t& value);
// The elements of the Tab sequence under root, in order.
std::vector<TVellomaElement*> VellomaFocusSequence(TVellomaElement* root);

} // namespace lorimand
