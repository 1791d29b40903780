#pragma once
// Text selection of a laid-out document (the operations are declared with the
// document and defined in this unit's .cpp): a drag from one point to another selects
// the characters between the two caret positions, a double-click selects a word run
// and a drag after it extends by whole runs, Select All takes every run.
//
// The pieces between the two end points are found by walking the element tree, so
// the selection and its text are always in document order, also after elements were
// inserted into the page later (the registry is in creation order, not tree order).
// Runs that are not displayed (under display none) are never part of it.
//
// The selected text follows the rendering as HTML's innerText does: a collapsed
// white-space run gives one space, and none at the start or end of a line; a br gives
// a line feed; between two pieces, leaving or entering a p element gives two line
// feeds, leaving or entering any other element that breaks the line (blocks, list
// items, table rows, inline blocks) one, and else leaving a table cell a tab;
// text-transform applies; preformatted text keeps its spaces and line feeds.

#include <vector>

namespace lorimand {

class TVellomaElement;

// A text or white-space run, what selections are made of.
bool VellomaIsSelectionRun(const TVellomaElement* e);
// The text and white-space runs under root in document order, with the br elements
// between them; only displayed ones (those with a box).
std::vector<TVellomaElement*> VellomaSelectableRuns(TVellomaElement* root);

} // namespace lorimand
