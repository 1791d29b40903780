// The tree's events, one table: for each, a real message or call raises it
// exactly once, and where it has an in-out parameter, a handler that changes
// it changes what the tree does. Then the dispatchers a derived tree
// overrides, and the content-margin query that switches redrawing off once
// for a whole column.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// Three 100 px columns under a 20 px header, rows of 20 px from y = 20.
struct TEventBed {
  // The platform comes first because the tree is constructed from it. Members are destroyed in
  // reverse order, so the platform is also still there while the tree tears itself down.
  TRecordingPlatform P;
  TTextTree T{P};
  // Counts the raises a case cares about. The test builds a new bed for every run, so the count
  // starts at 0 without a reset. Some handlers filter by kind, state or position before they
  // count.
  int Raised = 0;
  // Like Raised, it is declared after T and so is gone before the tree's destructor runs. A
  // handler that writes to it must be cleared before the bed goes out of scope.
  std::string Note;  // what a handler of the case saw happen
  // The geometry leaves room on both sides: three columns end at x = 300 of 400, and the rows A to
  // D cover y = 20 to 100 of 200. Nothing needs scrolling until a case adds rows. The literal
  // points in the cases rest on these numbers, so a change here moves the borders they aim at.
  TEventBed() {
    P.Client = TRect{0, 0, 400, 200};
    T.AddColumns({100, 100, 100});
    T.ShowHeader();
    T.Header().SetHeight(20);
    T.Build("A,B,C,D");
    T.UpdateScrollBars(true);
  }
  // Asks the tree where the text of column 0 lies and answers a point 3 px inside its left edge,
  // halfway down. A text from y = 40 to 60 gives y = 50. Cases that must hit the text itself, and
  // not merely the cell, use this instead of fixed numbers, so that indentation and margins need
  // not be known here.
  TPoint Label(const std::string& Name) {
    const TRect text = T.GetDisplayRect(T[Name], 0, true);
    return TPoint{text.Left + 3, (text.Top + text.Bottom) / 2};
  }
  std::string Focus() { return T.Focus(); }
};

// One row of the table. A run calls Arm, then Act, then Outcome on the same bed, and only
// afterwards looks at Raised. Either of the last two may therefore do the raising: where Act is
// null, the call inside Outcome raises the event and delivers the result at once. The rows are
// filled in by position, so members cannot be reordered without touching every case.
struct EventCase {
  // Serves only as the label in a failure's trace and is not looked up anywhere, which is why one
  // event can have a second row under a slightly different name.
  const char* Event;
  // Assigns the handler: it counts into Raised and, with Change, changes its
  // in-out parameter.
  std::function<void(TEventBed&, bool Change)> Arm;
  // The message or call that raises the event.
  std::function<void(TEventBed&)> Act;
  // What the tree did; differs between the runs when the event has an
  // in-out parameter (null: none).
  std::function<std::string(TEventBed&)> Outcome;
  // Only the run without a change raises the event exactly once (a search
  // asks again for every node it passes, a refused header drag on every move).
  bool OnceOnlyUnchanged = false;
  // Clears the handler (the bed's tree may outlive captured state otherwise).
  std::function<void(TEventBed&)> Disarm = nullptr;
};

// Builds the table anew for the caller. The functions of a case capture nothing and work on the
// bed they are given, so one case can run on several beds. The event handlers they assign hold the
// bed by reference but copy the flag: Arm's parameter is gone by the time the event comes.
std::vector<EventCase> Cases() {
  std::vector<EventCase> c;
  // Has no separate action, as measuring is a plain call whose result is wanted anyway. Outcome
  // makes that call once, which both raises the event and yields the height to compare.
  c.push_back({"OnMeasureTextHeight",
               [](TEventBed& b, bool change) {
                 b.T.OnMeasureTextHeight = [&b, change](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex,
                                                        const std::string&, int32_t& extent) {
                   ++b.Raised;
                   // The 50 has to show up in the measured height. The run without a change must
                   // give some other number, or the comparison at the end of the test fails.
                   if (change) extent = 50;
                 };
               },
               nullptr,
               [](TEventBed& b) { return std::to_string(b.T.DoTextMeasuring(b.T["B"], 0, "B").cy); },
               false,
               [](TEventBed& b) { b.T.OnMeasureTextHeight = nullptr; }});
  // The outcome is the shortened text itself for a long word in a width of 50. One run shows the
  // tree's own shortening, the other the handler's replacement.
  c.push_back({"OnShortenString",
               [](TEventBed& b, bool change) {
                 b.T.OnShortenString = [&b, change](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex,
                                                    const std::string&, int32_t, std::string& result, bool& done) {
                   ++b.Raised;
                   if (change) {
                     // A text the tree would not produce by itself, so that the two runs cannot
                     // agree by accident. It is handed over together with the done flag, which
                     // marks the handler's answer as final.
                     result = "~";
                     done = true;
                   }
                 };
               },
               nullptr,
               [](TEventBed& b) { return b.T.DoShortenString(b.T["B"], 0, "Bravissimo", 50); },
               false,
               [](TEventBed& b) { b.T.OnShortenString = nullptr; }});
  // A double click on a column's right border in the header fits the column to its contents.
  // Allowed, the one-letter texts lead to a width other than the initial 100. Refused, the 100
  // stays.
  c.push_back({"OnColumnWidthDblClickResize",
               [](TEventBed& b, bool change) {
                 // The option is part of the arming because the bed starts with the tree's own
                 // settings, and the double click on the border is to be handled as a resize
                 // request.
                 b.T.Set(hoDblClickResize, true);
                 b.T.OnColumnWidthDblClickResize = [&b, change](TVTHeader*, TColumnIndex, TShiftState, TPoint,
                                                                bool& allowed) {
                   ++b.Raised;
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.WMButtonDblClk(mbLeft, {ssDouble}, TPoint{99, 10}); },  // column 0's border
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[0]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnColumnWidthDblClickResize = nullptr; }});
  // The same idea for the header's height. The point lies at y = 20, the first line below a header
  // that covers 0 to 19, so this case also shows that the edge can be hit from just outside.
  // Refused, the height stays at 20; allowed, it has to become something else.
  c.push_back({"OnHeaderHeightDblClickResize",
               [](TEventBed& b, bool change) {
                 b.T.Set(hoHeightDblClickResize, true);
                 b.T.OnHeaderHeightDblClickResize = [&b, change](TVTHeader*, TPoint&, TShiftState, bool& allowed) {
                   ++b.Raised;
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.WMButtonDblClk(mbLeft, {ssDouble}, TPoint{150, 20}); },  // the bottom edge
               [](TEventBed& b) { return std::to_string(b.T.Header().Height()); },
               false,
               [](TEventBed& b) { b.T.OnHeaderHeightDblClickResize = nullptr; }});
  // Only presses the button in Act, because the question is whether the press starts a height
  // drag. The answer can be read only while the button is still down.
  c.push_back({"OnCanSplitterResizeHeader",
               [](TEventBed& b, bool change) {
                 b.T.Set(hoHeightResize, true);
                 b.T.OnCanSplitterResizeHeader = [&b, change](TVTHeader*, TPoint, bool& allowed) {
                   ++b.Raised;
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.WMButtonDown(mbLeft, {}, TPoint{150, 20}); },
               [](TEventBed& b) {
                 // Must be read before the release in the next statement, which ends the tracking:
                 // read afterwards, both runs would say the same. The release belongs to the
                 // counted part too, as Raised is checked after Outcome, so it must not raise the
                 // event a second time.
                 const bool tracking = b.T.Header().Tracking();
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 20});
                 return std::string(tracking ? "height tracking" : "no tracking");
               },
               false,
               [](TEventBed& b) { b.T.OnCanSplitterResizeHeader = nullptr; }});
  // There is nothing for the handler to change, so the change flag is ignored and both runs do the
  // same. The checks sit in the handler, where the hit information is available. The point (150,
  // 10) is the middle of column 1's caption, well away from the borders at 100 and 200.
  c.push_back({"OnHeaderDblClick",
               [](TEventBed& b, bool) {
                 b.T.OnHeaderDblClick = [&b](TVTHeader*, const TVTHeaderHitInfo& hit) {
                   ++b.Raised;
                   EXPECT_EQ(hit.Column, 1);
                   // The shift state given to the message has to arrive in the hit information,
                   // the double-click flag included.
                   EXPECT_TRUE(hit.Shift.Contains(ssDouble));
                 };
               },
               [](TEventBed& b) { b.T.WMButtonDblClk(mbRight, {ssDouble}, TPoint{150, 10}); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderDblClick = nullptr; }});
  // The point lies in the row of B, y = 40 to 60, and in column 1, x = 100 to 200.
  c.push_back({"OnColumnDblClick",
               [](TEventBed& b, bool) {
                 b.T.OnColumnDblClick = [&b](TBaseVirtualTree*, TColumnIndex column, TShiftState) {
                   ++b.Raised;
                   EXPECT_EQ(column, 1);
                 };
               },
               [](TEventBed& b) {
                 const TPoint p{150, 50};
                 // Sends the whole sequence of a double click: press and release, then a second
                 // press that comes as the double-click message, then its release. Among these
                 // four messages only one may raise the event, so the first, single click must not
                 // count.
                 b.T.WMButtonDown(mbLeft, {}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
                 b.T.WMButtonDblClk(mbLeft, {ssDouble}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnColumnDblClick = nullptr; }});
  // With the default action allowed, Down moves the focus from A to B. When the handler refuses
  // it, the key has no effect and the focus is still on A.
  c.push_back({"OnKeyAction",
               [](TEventBed& b, bool change) {
                 // Focusing A first gives the key a known starting point. From there the next row
                 // down is B.
                 b.T.SetFocusedNode(b.T["A"]);
                 b.T.OnKeyAction = [&b, change](TBaseVirtualTree*, uint16_t&, TShiftState&, bool& doDefault) {
                   ++b.Raised;
                   if (change) doDefault = false;
                 };
               },
               [](TEventBed& b) { b.T.WMKeyDown(0x28, {}); },  // Down
               [](TEventBed& b) { return b.Focus(); },
               false,
               [](TEventBed& b) { b.T.OnKeyAction = nullptr; }});
  // The outcome is the node that has the focus after one typed character. An untouched result ends
  // the search at the first question, so that run raises the event once. The changed run has to be
  // asked about several nodes, which is why the exact count is demanded only of the first.
  c.push_back({"OnIncrementalSearch",
               [](TEventBed& b, bool change) {
                 b.T.SetIncrementalSearch(isAll);
                 b.T.OnIncrementalSearch = [&b, change](TBaseVirtualTree*, PVirtualNode n, const std::string&,
                                                        int32_t& result) {
                   ++b.Raised;
                   // Works like a string comparison, where 0 means equal. Every node but C answers
                   // 1, so the search passes them by and stops at C, and the focus tells that the
                   // handler's answer was followed.
                   if (change) result = b.T.Name(n) == "C" ? 0 : 1;  // only C matches
                 };
               },
               [](TEventBed& b) {
                 b.T.WMKeyDown(0x58, {});  // X: its key, then its character
                 b.T.WMChar(u"x");
               },
               [](TEventBed& b) { return b.Focus(); },
               true,
               [](TEventBed& b) { b.T.OnIncrementalSearch = nullptr; }});
  // Under the manual drag mode the tree does not start a drag on its own, and the handler may
  // permit one. The outcome is read with the button still down: a permitted drag is pending from
  // the press on, before any movement.
  c.push_back({"OnDragAllowed",
               [](TEventBed& b, bool change) {
                 b.T.SetDragMode(dmManual);
                 // Full-row selection and simple draw selection are both switched off so that the
                 // press counts as one on the label of B. The drag case further down prepares the
                 // tree in the same way.
                 b.T.Set(toFullRowSelect, false);
                 b.T.Set(toSimpleDrawSelection, false);
                 b.T.OnDragAllowed = [&b, change](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) {
                   ++b.Raised;
                   if (change) allowed = true;
                 };
               },
               [](TEventBed& b) { b.T.WMButtonDown(mbLeft, {}, b.Label("B")); },
               [](TEventBed& b) {
                 return std::string(b.T.TreeStates().Contains(tsDragPending) ? "drag pending" : "no drag");
               },
               false,
               [](TEventBed& b) { b.T.OnDragAllowed = nullptr; }});
  // One call to sort the tree can end several operations, so the handler picks out the kind that
  // stands for the whole. Counting every kind would make the number depend on how many nodes have
  // children to sort.
  c.push_back({"OnEndOperation",
               [](TEventBed& b, bool) {
                 b.T.OnEndOperation = [&b](TBaseVirtualTree*, TVTOperationKind kind) {
                   if (kind == okSortTree) ++b.Raised;  // its nodes' sorts end on their own
                 };
               },
               [](TEventBed& b) { b.T.SortTree(0, sdDescending); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnEndOperation = nullptr; }});
  // Checks two things at once: that the handler's height is stored in the node, and that a
  // measured node is not measured again. Act measures B, Outcome asks for the same again, and the
  // count must still be 1 after both.
  c.push_back({"OnMeasureItem",
               [](TEventBed& b, bool change) {
                 b.T.Set(toVariableNodeHeight, true);
                 b.T.OnMeasureItem = [&b, change](TBaseVirtualTree*, TCanvas*, PVirtualNode, int32_t& height) {
                   ++b.Raised;
                   // Differs from the 20 px of an ordinary row, so the stored height shows whether
                   // the answer was used.
                   if (change) height = 33;
                 };
               },
               [](TEventBed& b) { b.T.MeasureItemHeight(nullptr, b.T["B"]); },
               [](TEventBed& b) {
                 b.T.MeasureItemHeight(nullptr, b.T["B"]);  // measured once only
                 return std::to_string(b.T["B"]->NodeHeight);
               },
               false,
               [](TEventBed& b) { b.T.OnMeasureItem = nullptr; }});
  // Entering is a change of state and not a property of each move. The first move brings the mouse
  // into the tree, the second stays inside, and only the first may count.
  c.push_back({"OnMouseEnter",
               [](TEventBed& b, bool) {
                 b.T.OnMouseEnter = [&b](TBaseVirtualTree*) { ++b.Raised; };
               },
               [](TEventBed& b) {
                 b.T.WMMouseMove({}, TPoint{50, 50});
                 b.T.WMMouseMove({}, TPoint{60, 50});  // still inside: no new entry
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnMouseEnter = nullptr; }});
  // The mouse has to be inside before it can leave, hence the move first. The second call finds it
  // gone already and must stay silent, which keeps enter and leave paired.
  c.push_back({"OnMouseLeave",
               [](TEventBed& b, bool) {
                 b.T.OnMouseLeave = [&b](TBaseVirtualTree*) { ++b.Raised; };
               },
               [](TEventBed& b) {
                 b.T.WMMouseMove({}, TPoint{50, 50});
                 b.T.MouseLeave();
                 b.T.MouseLeave();  // left already
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnMouseLeave = nullptr; }});
  // Moving A behind D gives the order B, C, D, A. The handler looks only at which node is reported
  // and how often. Whether a move can be refused is tested by the OnNodeMoving case.
  c.push_back({"OnNodeMoved",
               [](TEventBed& b, bool) {
                 b.T.OnNodeMoved = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "A");
                 };
               },
               [](TEventBed& b) { b.T.MoveTo(b.T["A"], b.T["D"], amInsertAfter, false); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnNodeMoved = nullptr; }});
  // The name check makes sure that the reset reports the node it was asked for and no neighbour.
  c.push_back({"OnResetNode",
               [](TEventBed& b, bool) {
                 b.T.OnResetNode = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                 };
               },
               [](TEventBed& b) { b.T.ResetNode(b.T["C"]); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnResetNode = nullptr; }});
  // Toggling the collapsed B asks for permission to expand it. The outcome is B's state
  // afterwards, so a refusal must leave it collapsed.
  c.push_back({"OnExpanding",
               [](TEventBed& b, bool change) {
                 // B needs a child, since a node without children has nothing to expand. It is
                 // added before the handler is assigned, so that nothing in the preparation can
                 // count.
                 b.T.Add(b.T["B"], "B1");
                 b.T.OnExpanding = [&b, change](TBaseVirtualTree*, PVirtualNode n, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.ToggleNode(b.T["B"]); },
               [](TEventBed& b) { return std::string(b.T.Expanded(b.T["B"]) ? "expanded" : "collapsed"); },
               false,
               [](TEventBed& b) { b.T.OnExpanding = nullptr; }});
  // The counterpart for closing a node: the refused run must leave B expanded.
  c.push_back({"OnCollapsing",
               [](TEventBed& b, bool change) {
                 b.T.Add(b.T["B"], "B1");
                 // Opens B while no handler is assigned yet. The toggle in Act is then the closing
                 // one.
                 b.T.ToggleNode(b.T["B"]);
                 b.T.OnCollapsing = [&b, change](TBaseVirtualTree*, PVirtualNode n, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.ToggleNode(b.T["B"]); },
               [](TEventBed& b) { return std::string(b.T.Expanded(b.T["B"]) ? "expanded" : "collapsed"); },
               false,
               [](TEventBed& b) { b.T.OnCollapsing = nullptr; }});
  // The outcome is the list of rows. If the move is allowed, A ends up behind D; if not, the rows
  // keep their first order. The handler also checks the target, as source and target could easily
  // be swapped in the dispatch.
  c.push_back({"OnNodeMoving",
               [](TEventBed& b, bool change) {
                 b.T.OnNodeMoving = [&b, change](TBaseVirtualTree*, PVirtualNode n, PVirtualNode target, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "A");
                   EXPECT_EQ(b.T.Name(target), "D");
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.MoveTo(b.T["A"], b.T["D"], amInsertAfter, false); },
               [](TEventBed& b) { return b.T.Rows(); },
               false,
               [](TEventBed& b) { b.T.OnNodeMoving = nullptr; }});
  // Copying A behind D adds a fifth top-level node, while a refusal leaves four. The place matters
  // for the outcome: a copy put below D as a child would not change the count of top-level nodes.
  c.push_back({"OnNodeCopying",
               [](TEventBed& b, bool change) {
                 b.T.OnNodeCopying = [&b, change](TBaseVirtualTree*, PVirtualNode n, PVirtualNode, bool& allowed) {
                   ++b.Raised;
                   // The node reported here is the source, as no copy exists yet. The later
                   // OnNodeCopied case is told about the copy instead.
                   EXPECT_EQ(b.T.Name(n), "A");
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.CopyTo(b.T["A"], b.T["D"], amInsertAfter, false); },
               [](TEventBed& b) { return std::to_string(b.T.RootNodeCount()); },
               false,
               [](TEventBed& b) { b.T.OnNodeCopying = nullptr; }});
  // Drags the right border of column 0 from x = 99 to 119. Left alone, the column ends at 119 px,
  // as the OnAfterColumnWidthTracking case further down confirms. There is a single move between
  // press and release, so that one step of tracking is counted.
  c.push_back({"OnColumnWidthTracking",
               [](TEventBed& b, bool change) {
                 b.T.OnColumnWidthTracking = [&b, change](TVTHeader*, TColumnIndex column, TShiftState, TPoint& track,
                                                          TPoint, bool&) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                   // The width follows from the distance between this point and the mouse. Moving
                   // the point to the left makes that distance longer, so the column ends up wider
                   // than in the other run.
                   if (change) track.X -= 10;  // as though grabbed 10 px further left
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{99, 10});  // column 0's border
                 b.T.WMMouseMove({ssLeft}, TPoint{119, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{119, 10});
               },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[0]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnColumnWidthTracking = nullptr; }});
  // Drags the header's lower edge by 10 px, from y = 19 to 29, which makes the height 30 when the
  // handler leaves the point alone. Again a single move, for a single count.
  c.push_back({"OnHeaderHeightTracking",
               [](TEventBed& b, bool change) {
                 b.T.Set(hoHeightResize, true);
                 b.T.OnHeaderHeightTracking = [&b, change](TVTHeader*, TPoint& p, TShiftState, bool&) {
                   ++b.Raised;
                   // Shifts the position the tree works with, so the final height has to differ
                   // from 30.
                   if (change) p.Y += 5;
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{150, 19});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 29});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 29});
               },
               [](TEventBed& b) { return std::to_string(b.T.Header().Height()); },
               false,
               [](TEventBed& b) { b.T.OnHeaderHeightTracking = nullptr; }});
  // The handler can turn a full fit into a smart one, which looks only at the rows in view. The
  // two runs therefore differ only if a wide text lies out of view, and the rows added here take
  // care of that.
  c.push_back({"OnBeforeAutoFitColumns",
               [](TEventBed& b, bool change) {
                 b.T.OnBeforeAutoFitColumns = [&b, change](TVTHeader*, TSmartAutoFitType& type) {
                   ++b.Raised;
                   if (change) type = smaAllColumns;  // the visible rows only
                 };
                 // With the bed's four rows this makes 34. Below the header there is room for 180
                 // / 20 = 9 rows, so the long text in the last one is far out of view. A full fit
                 // measures it and makes the column wide, a smart fit sees only single letters.
                 for (int i = 0; i < 30; ++i) b.T.Add(nullptr, i == 29 ? "Zwischenraumbreite" : "x");
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 0, 0); },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[0]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnBeforeAutoFitColumns = nullptr; }});
  // The range from 1 to 1 fits a single column, so the event comes once and for that column.
  // Refused, column 1 keeps its 100 px; allowed, it is fitted to its contents.
  c.push_back({"OnBeforeAutoFitColumn",
               [](TEventBed& b, bool change) {
                 b.T.OnBeforeAutoFitColumn = [&b, change](TVTHeader*, TColumnIndex column, TSmartAutoFitType&,
                                                          bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(column, 1);
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 1, 1); },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[1]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnBeforeAutoFitColumn = nullptr; }});
  // Here the handler has the last word on a width that is already measured. The fit has to apply
  // the 77 instead of what the texts need.
  c.push_back({"OnAfterGetMaxColumnWidth",
               [](TEventBed& b, bool change) {
                 b.T.OnAfterGetMaxColumnWidth = [&b, change](TVTHeader*, TColumnIndex, int32_t& width) {
                   ++b.Raised;
                   if (change) width = 77;
                 };
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 1, 1); },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[1]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnAfterGetMaxColumnWidth = nullptr; }});
  // The tree asks for the help context of the focused node when F1 is pressed. The outcome is what
  // the recording platform logged about help, so the context has to find its way out of the tree
  // and not merely back into it.
  c.push_back({"OnGetHelpContext",
               [](TEventBed& b, bool change) {
                 // Without a focused node there would be no node for the handler to be asked
                 // about.
                 b.T.SetFocusedNode(b.T["B"]);
                 b.T.OnGetHelpContext = [&b, change](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, int32_t& context) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   if (change) context = 42;
                 };
               },
               [](TEventBed& b) { b.T.WMKeyDown(0x70, {}); },  // F1
               [](TEventBed& b) { return testing::PrintToString(b.P.Logged("help")); },
               false,
               [](TEventBed& b) { b.T.OnGetHelpContext = nullptr; }});
  // Pressing Down proposes a change of focus from A to B, and both nodes are checked in the
  // handler. A refusal leaves the focus on A.
  c.push_back({"OnFocusChanging",
               [](TEventBed& b, bool change) {
                 // Done before the handler is assigned. Otherwise this first focusing would be
                 // counted too, and the handler would be given names it does not expect.
                 b.T.SetFocusedNode(b.T["A"]);
                 b.T.OnFocusChanging = [&b, change](TBaseVirtualTree*, PVirtualNode old, PVirtualNode now, TColumnIndex,
                                                    TColumnIndex, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(old), "A");
                   EXPECT_EQ(b.T.Name(now), "B");
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.WMKeyDown(0x28, {}); },  // Down
               [](TEventBed& b) { return b.Focus(); },
               false,
               [](TEventBed& b) { b.T.OnFocusChanging = nullptr; }});
  // A second row for the key event, this time for its key parameter. The focus starts on B because
  // that node has neighbours on both sides: Down leads to C, while the replaced key leads up to A.
  c.push_back({"OnKeyAction's key",
               [](TEventBed& b, bool change) {
                 b.T.SetFocusedNode(b.T["B"]);
                 b.T.OnKeyAction = [&b, change](TBaseVirtualTree*, uint16_t& key, TShiftState&, bool&) {
                   ++b.Raised;
                   if (change) key = 0x26;  // Up in place of Down
                 };
               },
               [](TEventBed& b) { b.T.WMKeyDown(0x28, {}); },
               [](TEventBed& b) { return b.Focus(); },
               false,
               [](TEventBed& b) { b.T.OnKeyAction = nullptr; }});
  // Checking is asked about before the state changes, with the state the node is about to get. An
  // unchecked box that is toggled proposes csCheckedNormal; the handler may replace it, and the
  // node's final state shows which one was taken.
  c.push_back({"OnChecking",
               [](TEventBed& b, bool change) {
                 // The box needs support for checks in the tree, a check type on the node, and the
                 // focus, since the space bar acts on the focused node.
                 b.T.Set(toCheckSupport, true);
                 b.T.SetCheckType(b.T["B"], ctCheckBox);
                 b.T.SetFocusedNode(b.T["B"]);
                 b.T.OnChecking = [&b, change](TBaseVirtualTree*, PVirtualNode n, TCheckState& state, bool&) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_EQ(state, csCheckedNormal);
                   if (change) state = csMixedNormal;
                 };
               },
               [](TEventBed& b) {
                 // Both halves of the key stroke are sent, so the case does not depend on which of
                 // them does the toggling, only on there being one toggle in total.
                 b.T.WMKeyDown(0x20, {});  // Space
                 b.T.WMKeyUp(0x20, {});
               },
               [](TEventBed& b) { return std::to_string(static_cast<int>(b.T["B"]->CheckState)); },
               false,
               [](TEventBed& b) { b.T.OnChecking = nullptr; }});
  // Initialising C again asks the handler for its initial states. Adding the children flag makes
  // the node claim children although none exists.
  c.push_back({"OnInitNode",
               [](TEventBed& b, bool change) {
                 b.T.OnInitNode = [&b, change](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode n,
                                               TVirtualNodeInitStates& states) {
                   ++b.Raised;
                   // Top-level nodes are reported without a parent: the tree's internal root is
                   // not shown to the handler.
                   EXPECT_EQ(parent, nullptr);
                   EXPECT_EQ(b.T.Name(n), "C");
                   if (change) states.Include(ivsHasChildren);
                 };
               },
               [](TEventBed& b) { b.T.ReinitNode(b.T["C"], false); },
               [](TEventBed& b) { return std::string(b.T.HasChildren(b.T["C"]) ? "has children" : "leaf"); },
               false,
               [](TEventBed& b) { b.T.OnInitNode = nullptr; }});
  // C claims children without having any, so expanding it has to ask how many there are. The
  // handler's 3 must become the number of children created.
  c.push_back({"OnInitChildren",
               [](TEventBed& b, bool change) {
                 // Set before the handler, and needed for the toggle to have an effect: a plain
                 // leaf would not be expanded, and its children would not be asked for.
                 b.T.SetHasChildren(b.T["C"], true);
                 b.T.OnInitChildren = [&b, change](TBaseVirtualTree*, PVirtualNode n, uint32_t& count) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                   if (change) count = 3;
                 };
               },
               [](TEventBed& b) { b.T.ToggleNode(b.T["C"]); },
               [](TEventBed& b) { return std::to_string(b.T["C"]->ChildCount); },
               false,
               [](TEventBed& b) { b.T.OnInitChildren = nullptr; }});
  // A move over the rows asks for a cursor, and the outcome is the cursor that reached the
  // platform. Checking it there shows that the handler's choice was really set.
  c.push_back({"OnGetCursor",
               [](TEventBed& b, bool change) {
                 b.T.OnGetCursor = [&b, change](TBaseVirtualTree*, TVTCursor& cursor) {
                   ++b.Raised;
                   if (change) cursor = crHandPoint;
                 };
               },
               [](TEventBed& b) { b.T.WMMouseMove({}, TPoint{50, 50}); },
               [](TEventBed& b) { return std::to_string(static_cast<int>(b.P.CurrentCursor)); },
               false,
               [](TEventBed& b) { b.T.OnGetCursor = nullptr; }});
  // The same move, but at y = 10 and so over the header, which has a cursor event of its own.
  // Neither x = 50 nor y = 10 is near a border that would ask for a resize cursor.
  c.push_back({"OnGetHeaderCursor",
               [](TEventBed& b, bool change) {
                 b.T.OnGetHeaderCursor = [&b, change](TVTHeader*, TVTCursor& cursor) {
                   ++b.Raised;
                   if (change) cursor = crHandPoint;
                 };
               },
               [](TEventBed& b) { b.T.WMMouseMove({}, TPoint{50, 10}); },
               [](TEventBed& b) { return std::to_string(static_cast<int>(b.P.CurrentCursor)); },
               false,
               [](TEventBed& b) { b.T.OnGetHeaderCursor = nullptr; }});
  // Drags column 0 by its caption to the right. Allowed, it changes its position; refused, it
  // stays at 0.
  c.push_back({"OnHeaderDragging",
               [](TEventBed& b, bool change) {
                 b.T.Set(hoDrag, true);
                 b.T.OnHeaderDragging = [&b, change](TVTHeader*, TColumnIndex column, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) {
                 // The first move takes the pressed mouse far enough to begin a drag, the second
                 // carries it over column 2, where it is released. After a refusal the second move
                 // asks once more, so the refused run counts at least once instead of exactly
                 // once.
                 b.T.WMButtonDown(mbLeft, {}, TPoint{50, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{260, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{260, 10});
               },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[0]->Position()); },
               true,  // a refused drag stays pending: the next move asks again
               [](TEventBed& b) { b.T.OnHeaderDragging = nullptr; }});
  // Asked when the border is grabbed. The full drag follows in both runs, so a refusal shows in
  // the width: it stays 100 where it would otherwise follow the mouse to 119.
  c.push_back({"OnCanSplitterResizeColumn",
               [](TEventBed& b, bool change) {
                 b.T.OnCanSplitterResizeColumn = [&b, change](TVTHeader*, TPoint, TColumnIndex column, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{99, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{119, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{119, 10});
               },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[0]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnCanSplitterResizeColumn = nullptr; }});
  // Switches a single column's measuring to the rows in view, where OnBeforeAutoFitColumns does so
  // for the fit as a whole. The widths differ for the same reason as there.
  c.push_back({"OnBeforeGetMaxColumnWidth",
               [](TEventBed& b, bool change) {
                 b.T.OnBeforeGetMaxColumnWidth = [&b, change](TVTHeader*, TColumnIndex, bool& smart) {
                   ++b.Raised;
                   if (change) smart = true;  // the visible rows only
                 };
                 // The long text goes into row 34 of 34, out of reach of a measurement that stops
                 // at the visible rows.
                 for (int i = 0; i < 30; ++i) b.T.Add(nullptr, i == 29 ? "Zwischenraumbreite" : "x");
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 0, 0); },
               [](TEventBed& b) { return std::to_string(b.T.Header().Columns()[0]->Width()); },
               false,
               [](TEventBed& b) { b.T.OnBeforeGetMaxColumnWidth = nullptr; }});
  // 34 rows of 20 px need 680 px, and 180 are in view, so there is something to scroll. The scroll
  // bars are brought up to date before the handler is assigned, which keeps that step out of the
  // count.
  c.push_back({"OnScroll",
               [](TEventBed& b, bool) {
                 for (int i = 0; i < 30; ++i) b.T.Add(nullptr, "x");
                 b.T.UpdateScrollBars(true);
                 b.T.OnScroll = [&b](TBaseVirtualTree*, int32_t dx, int32_t dy) {
                   ++b.Raised;
                   EXPECT_EQ(dx, 0);
                   // The offset is the movement of the contents and not of the position: one line
                   // down moves the rows up by one row height, hence the negative sign.
                   EXPECT_EQ(dy, -20);
                 };
               },
               [](TEventBed& b) { b.T.WMVScroll(1); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnScroll = nullptr; }});
  // Unlike OnFocusChanging this comes after the fact, so the handler is told only the node that
  // now has the focus. The click is a real one on the label of C, which also makes column 0 the
  // focused column.
  c.push_back({"OnFocusChanged",
               [](TEventBed& b, bool) {
                 b.T.SetFocusedNode(b.T["A"]);
                 b.T.OnFocusChanged = [&b](TBaseVirtualTree*, PVirtualNode n, TColumnIndex column) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                   EXPECT_EQ(column, 0);
                 };
               },
               [](TEventBed& b) {
                 const TPoint p = b.Label("C");
                 b.T.WMButtonDown(mbLeft, {}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnFocusChanged = nullptr; }});
  // Nothing is selected in a new bed, so a click on C adds one node and removes none.
  c.push_back({"OnAddToSelection",
               [](TEventBed& b, bool) {
                 b.T.OnAddToSelection = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                 };
               },
               [](TEventBed& b) {
                 const TPoint p = b.Label("C");
                 b.T.WMButtonDown(mbLeft, {}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnAddToSelection = nullptr; }});
  // Two nodes are selected and one is deselected, so the name check can tell the right node from
  // the remaining one.
  c.push_back({"OnRemoveFromSelection",
               [](TEventBed& b, bool) {
                 // Multiple selection lets B and C be selected together. The handler is assigned
                 // only after that, so changes during the preparation do not count.
                 b.T.Set(toMultiSelect, true);
                 b.T.SetSelected(b.T["B"], true);
                 b.T.SetSelected(b.T["C"], true);
                 b.T.OnRemoveFromSelection = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                 };
               },
               [](TEventBed& b) { b.T.SetSelected(b.T["C"], false); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnRemoveFromSelection = nullptr; }});
  // The closing half of the pair with OnExpanding. The handler looks at the node's state to make
  // sure the event comes after the change and not before it.
  c.push_back({"OnExpanded",
               [](TEventBed& b, bool) {
                 b.T.Add(b.T["B"], "B1");
                 b.T.OnExpanded = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_TRUE(b.T.Expanded(n));  // after the change
                 };
               },
               [](TEventBed& b) { b.T.ToggleNode(b.T["B"]); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnExpanded = nullptr; }});
  // B is expanded during the preparation, without a handler. The toggle in Act then collapses it,
  // and the handler must already find it closed.
  c.push_back({"OnCollapsed",
               [](TEventBed& b, bool) {
                 b.T.Add(b.T["B"], "B1");
                 b.T.ToggleNode(b.T["B"]);
                 b.T.OnCollapsed = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_FALSE(b.T.Expanded(n));
                 };
               },
               [](TEventBed& b) { b.T.ToggleNode(b.T["B"]); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnCollapsed = nullptr; }});
  // Comes after OnChecking, with the new state already stored: the handler reads csCheckedNormal
  // from the node itself, not from a parameter.
  c.push_back({"OnChecked",
               [](TEventBed& b, bool) {
                 b.T.Set(toCheckSupport, true);
                 b.T.SetCheckType(b.T["B"], ctCheckBox);
                 b.T.SetFocusedNode(b.T["B"]);
                 b.T.OnChecked = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(n->CheckState, csCheckedNormal);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMKeyDown(0x20, {});
                 b.T.WMKeyUp(0x20, {});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnChecked = nullptr; }});
  // Deleting C must report its end once and must not mention the neighbours. This is one of the
  // handlers that plainly have to be cleared afterwards, as the other nodes are freed when the
  // tree goes.
  c.push_back({"OnFreeNode",
               [](TEventBed& b, bool) {
                 // Called for its side effect alone, the result is dropped: to work out where the
                 // text lies, the tree has to initialise the node.
                 b.T.GetDisplayRect(b.T["C"], 0, true);  // initialised
                 b.T.OnFreeNode = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                 };
               },
               [](TEventBed& b) { b.T.DeleteNode(b.T["C"]); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnFreeNode = nullptr; }});
  // The parent tells the copy from the original: A itself stays at the top level, while the copy
  // is the new child of D. A handler that was given the source would fail here.
  c.push_back({"OnNodeCopied",
               [](TEventBed& b, bool) {
                 b.T.OnNodeCopied = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(n->Parent, b.T["D"]);
                 };
               },
               [](TEventBed& b) { b.T.CopyTo(b.T["A"], b.T["D"], amAddChildLast, false); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnNodeCopied = nullptr; }});
  // Setting the width by a call raises the event as well, so it does not depend on the mouse. The
  // new value has to differ from the 100 px of the bed for there to be a resize at all.
  c.push_back({"OnColumnResize",
               [](TEventBed& b, bool) {
                 b.T.OnColumnResize = [&b](TVTHeader*, TColumnIndex column) {
                   ++b.Raised;
                   EXPECT_EQ(column, 1);
                 };
               },
               [](TEventBed& b) { b.T.Header().Columns()[1]->SetWidth(140); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnColumnResize = nullptr; }});
  // Uses the same drag as the OnHeaderDragging case, with no one refusing it. The handler is given
  // the old position as a parameter, while the column itself already has the new one.
  c.push_back({"OnHeaderDragged",
               [](TEventBed& b, bool) {
                 b.T.Set(hoDrag, true);
                 b.T.OnHeaderDragged = [&b](TVTHeader*, TColumnIndex column, int32_t old) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                   EXPECT_EQ(old, 0);
                   EXPECT_NE(b.T.Header().Columns()[0]->Position(), 0u);  // already moved
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{50, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{260, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{260, 10});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderDragged = nullptr; }});
  // Press and release at the same point make a click. x = 250 lies in column 2, which covers 200
  // to 300.
  c.push_back({"OnColumnClick",
               [](TEventBed& b, bool) {
                 b.T.OnColumnClick = [&b](TBaseVirtualTree*, TColumnIndex column, TShiftState) {
                   ++b.Raised;
                   EXPECT_EQ(column, 2);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{250, 50});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{250, 50});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnColumnClick = nullptr; }});
  // The header's counterpart of the click, at y = 10 and away from both borders of column 2's
  // caption.
  c.push_back({"OnHeaderClick",
               [](TEventBed& b, bool) {
                 b.T.OnHeaderClick = [&b](TVTHeader*, const TVTHeaderHitInfo& hit) {
                   ++b.Raised;
                   EXPECT_EQ(hit.Column, 2);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{250, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{250, 10});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderClick = nullptr; }});
  // Two moves followed by one release: the event belongs to the end of the drag and not to its
  // steps.
  c.push_back({"OnAfterColumnWidthTracking",
               [](TEventBed& b, bool) {
                 b.T.OnAfterColumnWidthTracking = [&b](TVTHeader*, TColumnIndex column) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                   // Column 0 starts at x = 0, so its width equals the mouse position at the end,
                   // 119. Had the width been reckoned from the grabbed pixel, as 100 + (119 - 99),
                   // it would be 120.
                   EXPECT_EQ(b.T.Header().Columns()[0]->Width(), 119);  // from its left edge
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{99, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{110, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{119, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{119, 10});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnAfterColumnWidthTracking = nullptr; }});
  // Marks the beginning of a width drag, so a press, a move and a release raise it a single time.
  c.push_back({"OnBeforeColumnWidthTracking",
               [](TEventBed& b, bool) {
                 b.T.OnBeforeColumnWidthTracking = [&b](TVTHeader*, TColumnIndex column, TShiftState) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{99, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{110, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{110, 10});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnBeforeColumnWidthTracking = nullptr; }});
  // Fits all three columns in one call. The event stands for the call as a whole, so three columns
  // must still make a count of one.
  c.push_back({"OnAfterAutoFitColumns",
               [](TEventBed& b, bool) {
                 b.T.OnAfterAutoFitColumns = [&b](TVTHeader*) { ++b.Raised; };
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 0, 2); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnAfterAutoFitColumns = nullptr; }});
  // Counts only the start of the fitting operation, in the same way as the OnEndOperation case
  // picks out the sort.
  c.push_back({"OnStartOperation",
               [](TEventBed& b, bool) {
                 b.T.OnStartOperation = [&b](TBaseVirtualTree*, TVTOperationKind kind) {
                   if (kind == okAutoFitColumns) ++b.Raised;
                 };
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 0, 2); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnStartOperation = nullptr; }});
  // Tries to drag the lower border of B, which covers y = 40 to 59. The tree offers a refusal by
  // default in this column, and the handler can turn it into a permission. Unchanged, B keeps its
  // height although the mouse is dragged; permitted, the height follows to a new value.
  c.push_back({"OnCanSplitterResizeNode",
               [](TEventBed& b, bool change) {
                 b.T.Set(toNodeHeightResize, true);
                 b.T.OnCanSplitterResizeNode = [&b, change](TBaseVirtualTree*, TPoint, PVirtualNode n, TColumnIndex column,
                                                            bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_EQ(column, 0);
                   EXPECT_FALSE(allowed);  // a column that is not fixed
                   if (change) allowed = true;
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{50, 59});  // B's lower border
                 b.T.WMMouseMove({ssLeft}, TPoint{50, 75});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{50, 75});
               },
               [](TEventBed& b) { return std::to_string(b.T["B"]->NodeHeight); },
               true,  // the border that followed the mouse is asked again for the cursor
               [](TEventBed& b) { b.T.OnCanSplitterResizeNode = nullptr; }});
  // The height counterpart of the column tracking case. The point given to the handler is where
  // the row is taken to begin, so shifting it changes the height reckoned from the mouse position.
  c.push_back({"OnNodeHeightTracking",
               [](TEventBed& b, bool change) {
                 b.T.Set(toNodeHeightResize, true);
                 // Column 0 is not fixed, so by default the tree would refuse the border and no
                 // tracking would take place. This helper handler permits it in both runs, and the
                 // clearing function has to remove it as well.
                 b.T.OnCanSplitterResizeNode = [](TBaseVirtualTree*, TPoint, PVirtualNode, TColumnIndex,
                                                  bool& allowed) { allowed = true; };
                 b.T.OnNodeHeightTracking = [&b, change](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TShiftState,
                                                         TPoint& track, TPoint, bool&) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   if (change) track.Y -= 10;  // as though the row began higher
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{50, 59});
                 b.T.WMMouseMove({ssLeft}, TPoint{50, 75});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{50, 75});
               },
               [](TEventBed& b) { return std::to_string(b.T["B"]->NodeHeight); },
               false,
               [](TEventBed& b) {
                 b.T.OnNodeHeightTracking = nullptr;
                 b.T.OnCanSplitterResizeNode = nullptr;
               }});
  // A double click on a row's lower border resets its height. Refused, B keeps the 35 px it is
  // given here; allowed, it must get another height.
  c.push_back({"OnNodeHeightDblClickResize",
               [](TEventBed& b, bool change) {
                 b.T.Set(toNodeHeightDblClickResize, true);
                 TVirtualTreeColumn* first = b.T.Header().Columns()[0];
                 // The options are read into a local set, extended and written back, so the column
                 // keeps its other options. A fixed column permits the node splitter by default,
                 // so no splitter handler is needed here.
                 TVTColumnOptions options = first->Options();
                 options.Include(coFixed);
                 first->SetOptions(options);
                 // Gives the reset something to undo. It also moves the border: B now covers y =
                 // 40 to 74, which is where the 74 of the double click comes from.
                 b.T.SetNodeHeight(b.T["B"], 35);
                 b.T.OnNodeHeightDblClickResize = [&b, change](TBaseVirtualTree*, PVirtualNode n, TColumnIndex,
                                                               TShiftState, TPoint, bool& allowed) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   if (change) allowed = false;
                 };
               },
               [](TEventBed& b) { b.T.WMButtonDblClk(mbLeft, {ssDouble}, TPoint{50, 74}); },  // B's lower border
               [](TEventBed& b) { return std::to_string(b.T["B"]->NodeHeight); },
               false,
               [](TEventBed& b) { b.T.OnNodeHeightDblClickResize = nullptr; }});
  // A real drag of A onto C: the handler's answer decides whether C takes the drop.
  c.push_back({"OnDragOver",
               [](TEventBed& b, bool change) {
                 // Lets the tree start the drag by itself from the mouse messages, without a
                 // permission from OnDragAllowed.
                 b.T.SetDragMode(dmAutomatic);
                 // A press on the label starts the drag.
                 b.T.Set(toFullRowSelect, false);
                 b.T.Set(toSimpleDrawSelection, false);
                 b.T.OnDragOver = [&b, change](TBaseVirtualTree*, void*, TShiftState, TDragState state, TPoint p,
                                               TDropMode, bool& accept) {
                   // the move over C (not the start over A, nor the leave of a refused drop)
                   if (state == dsDragMove && p.Y == b.Label("C").Y) ++b.Raised;
                   // Accepts in every state of the drag and not only in the counted one, so that
                   // the acceptance still holds when the button is released.
                   if (change) accept = true;
                 };
                 // A second handler that only takes notes. If the drop is refused it is not
                 // called, the note stays empty, and this makes the difference between the two
                 // runs.
                 b.T.OnDragDrop = [&b](TBaseVirtualTree*, void*, TShiftState, TPoint, TDropMode) {
                   b.Note = "dropped on " + b.T.Name(b.T.DropTargetNode());
                 };
               },
               [](TEventBed& b) {
                 // Both points are worked out before the first message, so nothing the drag does
                 // to the tree can shift them.
                 const TPoint a = b.Label("A"), over = b.Label("C");
                 b.T.WMButtonDown(mbLeft, {}, a);
                 b.T.WMMouseMove({ssLeft}, TPoint{a.X + 10, a.Y});  // past the drag threshold
                 // The platform's cursor is brought to the same place that the coming message
                 // names, so whatever asks the platform during the drag gets the point over C too.
                 b.P.Cursor = over;
                 b.T.WMMouseMove({ssLeft}, over);
                 b.T.WMButtonUp(mbLeft, {}, over);
               },
               [](TEventBed& b) { return b.Note; },
               false,
               [](TEventBed& b) {
                 b.T.OnDragOver = nullptr;
                 b.T.OnDragDrop = nullptr;
               }});
  // A click both focuses and selects C, yet the change has to be told once for the whole click.
  c.push_back({"OnChange",
               [](TEventBed& b, bool) {
                 b.T.OnChange = [&b](TBaseVirtualTree*, PVirtualNode n) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "C");
                 };
               },
               [](TEventBed& b) {
                 const TPoint p = b.Label("C");
                 b.T.WMButtonDown(mbLeft, {}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnChange = nullptr; }});
  // Checks the node in the hit information. The column events above are given a column index
  // instead, so the two kinds of click are told apart by what they carry.
  c.push_back({"OnNodeClick",
               [](TEventBed& b, bool) {
                 b.T.OnNodeClick = [&b](TBaseVirtualTree*, const THitInfo& hit) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(hit.HitNode), "C");
                 };
               },
               [](TEventBed& b) {
                 const TPoint p = b.Label("C");
                 b.T.WMButtonDown(mbLeft, {}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnNodeClick = nullptr; }});
  // The four messages of a double click on one label. The first press and release form a click of
  // their own and must not raise this event.
  c.push_back({"OnNodeDblClick",
               [](TEventBed& b, bool) {
                 b.T.OnNodeDblClick = [&b](TBaseVirtualTree*, const THitInfo& hit) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(hit.HitNode), "C");
                 };
               },
               [](TEventBed& b) {
                 const TPoint p = b.Label("C");
                 b.T.WMButtonDown(mbLeft, {}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
                 b.T.WMButtonDblClk(mbLeft, {ssDouble}, p);
                 b.T.WMButtonUp(mbLeft, {}, p);
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnNodeDblClick = nullptr; }});
  // The first move makes B hot, coming from no node at all. The second goes 2 px further within
  // the same label and so changes nothing.
  c.push_back({"OnHotChange",
               [](TEventBed& b, bool) {
                 b.T.Set(toHotTrack, true);
                 b.T.OnHotChange = [&b](TBaseVirtualTree*, PVirtualNode old, PVirtualNode now) {
                   ++b.Raised;
                   EXPECT_EQ(old, nullptr);
                   EXPECT_EQ(b.T.Name(now), "B");
                 };
               },
               [](TEventBed& b) {
                 b.T.WMMouseMove({}, b.Label("B"));
                 b.T.WMMouseMove({}, TPoint{b.Label("B").X + 2, b.Label("B").Y});  // the same node
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHotChange = nullptr; }});
  // Deleting a node reports its reason along with it. With a top-level node that is not the last
  // one, the event must still come once and not for each neighbour that moves up.
  c.push_back({"OnStructureChange",
               [](TEventBed& b, bool) {
                 b.T.OnStructureChange = [&b](TBaseVirtualTree*, PVirtualNode, TChangeReason reason) {
                   ++b.Raised;
                   EXPECT_EQ(reason, crChildDeleted);
                 };
               },
               [](TEventBed& b) { b.T.DeleteNode(b.T["C"]); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnStructureChange = nullptr; }});
  // Begin and end share one event, so a correct pair raises it twice. The action takes the begin
  // back out of the count to fit the table's rule of one.
  c.push_back({"OnUpdating",
               [](TEventBed& b, bool) {
                 b.T.OnUpdating = [&b](TBaseVirtualTree*, TVTUpdateState state) {
                   if (state == usBegin || state == usEnd) ++b.Raised;
                 };
               },
               [](TEventBed& b) {
                 b.T.BeginUpdate();
                 b.T.BeginUpdate();  // nested: told once
                 b.T.EndUpdate();
                 // Traced through: the outer begin makes 1, the nested begin and its end add
                 // nothing, this line goes back to 0, and the outer end makes 1 again. If either
                 // were missing the sum would be 0, and if the nested pair were told as well it
                 // would be 3.
                 --b.Raised;  // the begin
                 b.T.EndUpdate();
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnUpdating = nullptr; }});
  // Checks the button and the x position as the header passes them on. The release is sent as
  // well, so the bed is not left with a pressed button, and it must not be mistaken for a second
  // press.
  c.push_back({"OnHeaderMouseDown",
               [](TEventBed& b, bool) {
                 b.T.OnHeaderMouseDown = [&b](TVTHeader*, TMouseButton button, TShiftState, int32_t x, int32_t) {
                   ++b.Raised;
                   EXPECT_EQ(button, mbLeft);
                   EXPECT_EQ(x, 150);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{150, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 10});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderMouseDown = nullptr; }});
  // The same two messages, this time with the release as the one that counts.
  c.push_back({"OnHeaderMouseUp",
               [](TEventBed& b, bool) {
                 b.T.OnHeaderMouseUp = [&b](TVTHeader*, TMouseButton button, TShiftState, int32_t x, int32_t) {
                   ++b.Raised;
                   EXPECT_EQ(button, mbLeft);
                   EXPECT_EQ(x, 150);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{150, 10});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 10});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderMouseUp = nullptr; }});
  // The second move has the same x but lies at y = 50, over the rows. It would raise the count to
  // 2 if the header listened to moves outside itself.
  c.push_back({"OnHeaderMouseMove",
               [](TEventBed& b, bool) {
                 b.T.OnHeaderMouseMove = [&b](TVTHeader*, TShiftState, int32_t x, int32_t) {
                   ++b.Raised;
                   EXPECT_EQ(x, 150);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMMouseMove({}, TPoint{150, 10});
                 b.T.WMMouseMove({}, TPoint{150, 50});  // below the header
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderMouseMove = nullptr; }});
  // Two moves follow the press on the lower edge, at y = 19, but the beginning of the drag is told
  // only once.
  c.push_back({"OnBeforeHeaderHeightTracking",
               [](TEventBed& b, bool) {
                 b.T.Set(hoHeightResize, true);
                 b.T.OnBeforeHeaderHeightTracking = [&b](TVTHeader*, TShiftState) { ++b.Raised; };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{150, 19});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 25});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 29});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 29});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnBeforeHeaderHeightTracking = nullptr; }});
  // The end of the same drag. By then the header has its final height of 20 + (29 - 19) = 30, and
  // the step at y = 25 in between has left no trace of its own.
  c.push_back({"OnAfterHeaderHeightTracking",
               [](TEventBed& b, bool) {
                 b.T.Set(hoHeightResize, true);
                 b.T.OnAfterHeaderHeightTracking = [&b](TVTHeader*) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Header().Height(), 30);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{150, 19});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 25});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 29});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 29});
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnAfterHeaderHeightTracking = nullptr; }});
  // The single-column counterpart of OnAfterAutoFitColumns: a range of one column gives one event
  // that names it.
  c.push_back({"OnAfterAutoFitColumn",
               [](TEventBed& b, bool) {
                 b.T.OnAfterAutoFitColumn = [&b](TVTHeader*, TColumnIndex column) {
                   ++b.Raised;
                   EXPECT_EQ(column, 1);
                 };
               },
               [](TEventBed& b) { b.T.Header().AutoFitColumns(smaNoColumn, 1, 1); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnAfterAutoFitColumn = nullptr; }});
  // The vertical bar is number 1, and only its appearance counts. The four rows of the bed need no
  // bar, so it shows up when the 30 added rows bring the total to 680 px in a view of 180.
  c.push_back({"OnShowScrollBar",
               [](TEventBed& b, bool) {
                 b.T.OnShowScrollBar = [&b](TBaseVirtualTree*, int32_t bar, bool show) {
                   if (bar == 1 && show) ++b.Raised;
                 };
               },
               [](TEventBed& b) {
                 for (int i = 0; i < 30; ++i) b.T.Add(nullptr, "x");
                 // Runs twice in a row on purpose. The second pass finds the bar in place and must
                 // not announce it again.
                 b.T.UpdateScrollBars(true);
                 b.T.UpdateScrollBars(true);  // shown already
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnShowScrollBar = nullptr; }});
  // With automatic spanning, a cell counts as covered by the text to its left while it is empty.
  // The hit test at x = 150 in the row of B shows which column owns that spot: declaring the cell
  // non-empty has to give it back to its own column.
  c.push_back({"OnGetCellIsEmpty",
               [](TEventBed& b, bool change) {
                 b.T.Set(toAutoSpanColumns, true);
                 b.T.OnGetText = [&b](TBaseVirtualTree*, PVirtualNode n, TColumnIndex column, TVSTTextType,
                                      std::string& text) { text = column == 0 ? b.T.Name(n) : ""; };
                 b.T.OnGetCellIsEmpty = [&b, change](TBaseVirtualTree*, PVirtualNode n, TColumnIndex column,
                                                     bool& empty) {
                   EXPECT_EQ(b.T.Name(n), "B");
                   // Returns before the count, so questions about other columns neither count nor
                   // get an altered answer. The node check above it still applies to them.
                   if (column != 1) return;  // the cell after it is asked too, for the cell's right end
                   ++b.Raised;
                   if (change) empty = false;
                 };
               },
               nullptr,
               [](TEventBed& b) { return std::to_string(b.T.GetHitTestInfoAt(150, 50).HitColumn); },
               false,
               [](TEventBed& b) { b.T.OnGetCellIsEmpty = nullptr; }});
  // The tree's own hint text is the fallback. The outcome joins three results, whether a hint is
  // shown, its text and its line break style, and both changed parameters are part of it.
  c.push_back({"OnGetHint",
               [](TEventBed& b, bool change) {
                 b.T.SetHintMode(hmHint);
                 b.T.SetHint("tree");
                 b.T.OnGetHint = [&b, change](TBaseVirtualTree*, PVirtualNode n, TColumnIndex column,
                                              TVTTooltipLineBreakStyle& style, std::string& text) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_EQ(column, 0);
                   if (change) {
                     text = "of B";
                     style = hlbForceMultiLine;
                   }
                 };
               },
               nullptr,
               [](TEventBed& b) {
                 // The request is filled in both directions: the cursor position goes in, and the
                 // text, the style and the rectangle come back from the call.
                 TBaseVirtualTree::THintRequest r;
                 r.CursorPos = b.Label("B");
                 const bool shown = b.T.GetHint(r);
                 return std::to_string(shown) + " " + r.HintText + " " + std::to_string(r.LineBreakStyle);
               },
               false,
               [](TEventBed& b) { b.T.OnGetHint = nullptr; }});
  // Switches the kind of the hint to one that the application draws. As no one supplies a size in
  // this case, the hint is dropped, so the outcome is simply whether there is one.
  c.push_back({"OnGetHintKind",
               [](TEventBed& b, bool change) {
                 b.T.SetHintMode(hmHint);
                 b.T.SetHint("tree");
                 b.T.OnGetHintKind = [&b, change](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVTHintKind& kind) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   if (change) kind = vhkOwnerDraw;  // with no size: no hint
                 };
               },
               nullptr,
               [](TEventBed& b) {
                 TBaseVirtualTree::THintRequest r;
                 r.CursorPos = b.Label("B");
                 return std::to_string(b.T.GetHint(r));
               },
               false,
               [](TEventBed& b) { b.T.OnGetHintKind = nullptr; }});
  // Continues the previous case: the hint is owner-drawn in both runs, and only the changed run
  // supplies a size. Without it the rectangle stays empty and no hint is shown.
  c.push_back({"OnGetHintSize",
               [](TEventBed& b, bool change) {
                 b.T.SetHintMode(hmHint);
                 b.T.SetHint("tree");
                 // A helper that does not count. It has to be cleared together with the handler
                 // under test.
                 b.T.OnGetHintKind = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVTHintKind& kind) {
                   kind = vhkOwnerDraw;
                 };
                 b.T.OnGetHintSize = [&b, change](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect& r) {
                   ++b.Raised;
                   if (change) r = TRect{0, 0, 50, 20};
                 };
               },
               nullptr,
               [](TEventBed& b) {
                 TBaseVirtualTree::THintRequest r;
                 r.CursorPos = b.Label("B");
                 const bool shown = b.T.GetHint(r);
                 // Combines visibility with the right edge, so that a rectangle which was accepted
                 // but not passed on would not go unnoticed behind the flag.
                 return std::to_string(shown) + " " + std::to_string(r.HintRect.Right);
               },
               false,
               [](TEventBed& b) {
                 b.T.OnGetHintSize = nullptr;
                 b.T.OnGetHintKind = nullptr;
               }});
  // Sorts the two children of B, the smallest list in which an order can be reversed. The outcome
  // is the first child after the sort: B1 if they are left as they are, B2 if the handler puts B1
  // behind it.
  c.push_back({"OnCompareNodes",
               [](TEventBed& b, bool change) {
                 b.T.Add(b.T["B"], "B1");
                 b.T.Add(b.T["B"], "B2");
                 b.T.OnCompareNodes = [&b, change](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex column,
                                                   int32_t& result) {
                   ++b.Raised;
                   EXPECT_EQ(column, 1);
                   EXPECT_EQ(result, 0);
                   // Unlike most handlers in the table, this one writes its parameter in both runs
                   // and lets the flag choose the value. A positive result means that the first
                   // node belongs after the second.
                   result = change ? 1 : -1;  // B2 first, or as they are
                 };
               },
               [](TEventBed& b) { b.T.Sort(b.T["B"], 1, sdAscending); },
               [](TEventBed& b) { return b.T.Name(b.T["B"]->FirstChild); },
               true,  // a run found out of order is merged after the check: the pair is asked again
               [](TEventBed& b) { b.T.OnCompareNodes = nullptr; }});
  // Setting a text hands the new value to the handler along with its node and column. Column 2 is
  // used so that an index that was lost on the way and fell back to 0 would be noticed.
  c.push_back({"OnNewText",
               [](TEventBed& b, bool) {
                 b.T.OnNewText = [&b](TBaseVirtualTree*, PVirtualNode n, TColumnIndex column, const std::string& text) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_EQ(column, 2);
                   EXPECT_EQ(text, "new");
                 };
               },
               [](TEventBed& b) { b.T.SetText(b.T["B"], 2, "new"); },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnNewText = nullptr; }});
  // The twin of the height case at the start of the table. It reads cx in place of cy and checks
  // as well that the handler is given the very text that is measured.
  c.push_back({"OnMeasureTextWidth",
               [](TEventBed& b, bool change) {
                 b.T.OnMeasureTextWidth = [&b, change](TBaseVirtualTree*, TCanvas*, PVirtualNode n, TColumnIndex,
                                                       const std::string& text, int32_t& extent) {
                   ++b.Raised;
                   EXPECT_EQ(b.T.Name(n), "B");
                   EXPECT_EQ(text, "B");
                   if (change) extent = 70;
                 };
               },
               nullptr,
               [](TEventBed& b) { return std::to_string(b.T.DoTextMeasuring(b.T["B"], 0, "B").cx); },
               false,
               [](TEventBed& b) { b.T.OnMeasureTextWidth = nullptr; }});
  // The event reports every change of state, so the handler looks only for the one that begins an
  // incremental search. Typing a letter, as a key and then as a character, enters that state once.
  c.push_back({"OnStateChange",
               [](TEventBed& b, bool) {
                 b.T.OnStateChange = [&b](TBaseVirtualTree*, TVirtualTreeStates enter, TVirtualTreeStates) {
                   if (enter.Contains(tsIncrementalSearching)) ++b.Raised;
                 };
                 b.T.SetIncrementalSearch(isAll);
               },
               [](TEventBed& b) {
                 b.T.WMKeyDown(0x43, {});  // C
                 b.T.WMChar(u"c");
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnStateChange = nullptr; }});
  // The release at y = 150 is far below the 20 px header, which makes the drag end outside. The
  // moves go over the header first, so the drag is already running when the mouse leaves it.
  c.push_back({"OnHeaderDraggedOut",
               [](TEventBed& b, bool) {
                 b.T.Set(hoDrag, true);
                 b.T.OnHeaderDraggedOut = [&b](TVTHeader*, TColumnIndex column, TPoint) {
                   ++b.Raised;
                   EXPECT_EQ(column, 0);
                 };
               },
               [](TEventBed& b) {
                 b.T.WMButtonDown(mbLeft, {}, TPoint{50, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 10});
                 b.T.WMMouseMove({ssLeft}, TPoint{150, 150});
                 b.T.WMButtonUp(mbLeft, {}, TPoint{150, 150});  // below the header
               },
               nullptr,
               false,
               [](TEventBed& b) { b.T.OnHeaderDraggedOut = nullptr; }});
  return c;
}

// Runs every case twice, each time on a new bed: first with a handler that leaves its parameter
// alone, then with one that changes it. The count is checked in each run, and the outcomes are
// compared once both are known. Only their difference is demanded here; where exact values matter,
// the handlers check them.
TEST(TreeEvents, EachIsRaisedOnceAndItsInOutParameterCounts) {
  for (const EventCase& c : Cases()) {
    SCOPED_TRACE(c.Event);
    // Indexed by the flag itself: false is slot 0 for the unchanged run, true is slot 1.
    std::string outcomes[2];
    for (const bool change : {false, true}) {
      SCOPED_TRACE(change ? "handler changes its parameter" : "handler leaves it");
      // Created inside the inner loop, so focus, selection, widths and options changed by one run
      // cannot reach the next.
      TEventBed b;
      c.Arm(b, change);
      if (c.Act) c.Act(b);
      // Has to come before the count is checked, as for cases without an action this call is what
      // raises the event.
      if (c.Outcome) outcomes[change] = c.Outcome(b);
      // The exact count applies to every unchanged run, and to the changed run too unless the case
      // is marked. A marked case is asked repeatedly because its answer was changed, and there
      // only a minimum can be demanded.
      if (!change || !c.OnceOnlyUnchanged) {
        EXPECT_EQ(b.Raised, 1);
      } else {
        EXPECT_GE(b.Raised, 1);
      }
      // The handlers refer to the bed's members. They are cleared while the bed is still whole, so
      // that nothing the tree raises during its destruction reaches them.
      if (c.Disarm) c.Disarm(b);
    }
    if (c.Outcome) {
      // Equal outcomes mean that the parameter was ignored. The message prints one of the two,
      // which is enough as they are the same.
      EXPECT_NE(outcomes[0], outcomes[1]) << "the in-out parameter changed nothing: " << outcomes[0];
    }
  }
}

// A derived tree reacts through the dispatchers: no handler is assigned.
class TOverridingTree : public TTextTree {
 public:
  using TTextTree::TTextTree;
  // The overrides write here in the order in which they are called, so a single list shows both
  // what was dispatched and in what sequence.
  std::vector<std::string> Calls;
  // Like the other overrides it leaves out the call to the base version. This is what keeps
  // OnScroll silent in the test below, even though a handler is assigned.
  void DoScroll(int32_t, int32_t DeltaY) override { Calls.push_back("scroll " + std::to_string(DeltaY)); }
  void DoNodeClick(const THitInfo& HitInfo) override { Calls.push_back("node click " + Name(HitInfo.HitNode)); }
  void DoColumnClick(TColumnIndex Column, TShiftState) override {
    Calls.push_back("column click " + std::to_string(Column));
  }
  void DoHotChange(PVirtualNode, PVirtualNode NewNode) override { Calls.push_back("hot " + Name(NewNode)); }
  void DoHeaderClick(const TVTHeaderHitInfo& HitInfo) override {
    Calls.push_back("header click " + std::to_string(HitInfo.Column));
  }
  void DoHeaderMouseDown(TMouseButton, TShiftState, int32_t X, int32_t) override {
    Calls.push_back("header down " + std::to_string(X));
  }
  void DoHeaderMouseUp(TMouseButton, TShiftState, int32_t X, int32_t) override {
    Calls.push_back("header up " + std::to_string(X));
  }
  // The answer comes as a return value here, whereas the event has an in-out parameter for it. The
  // tree must follow this result.
  bool DoHeaderDragging(TColumnIndex Column) override {
    Calls.push_back("header dragging " + std::to_string(Column));
    return false;  // refused: the column stays where it is
  }
  void DoMouseEnter() override { Calls.push_back("enter"); }
  void DoMouseLeave() override { Calls.push_back("leave"); }
  // Refusing keeps the press an ordinary one, so the release that follows can still become a click
  // on the column and on the node.
  bool DoDragAllowed(PVirtualNode Node, TColumnIndex) override {
    Calls.push_back("drag allowed? " + Name(Node));
    return false;
  }
};

// Sends one series of messages to a tree that has both overrides and handlers. The overrides must
// be called in the expected order, the handlers not at all, and the refusal given by an override
// must be obeyed.
TEST(TreeEvents, DerivedTreesOverrideTheDispatchers) {
  TRecordingPlatform p;
  // Lower than in the event bed: 80 px under the header hold four of the eight rows, so that a
  // scroll by one line is possible.
  p.Client = TRect{0, 0, 400, 100};
  // Outlives the tree: its teardown scrolls through the base (the override is gone by then).
  std::vector<std::string> raised;
  // Declared before the tree for the same reason as the list it writes to: the handlers hold it by
  // reference and may still be called during the teardown.
  auto log = [&raised](const char* name) { raised.push_back(name); };
  TOverridingTree t{p};
  t.AddColumns({100, 100, 100});
  t.ShowHeader();
  t.Header().SetHeight(20);
  t.Set(toHotTrack, true);
  t.Set(toFullRowSelect, true);
  t.Set(hoDrag, true);
  // Every event of the overridden dispatchers has a handler: none is raised,
  // as the overrides do not call the base.
  t.OnScroll = [&](TBaseVirtualTree*, int32_t, int32_t) { log("OnScroll"); };
  t.OnNodeClick = [&](TBaseVirtualTree*, const THitInfo&) { log("OnNodeClick"); };
  t.OnColumnClick = [&](TBaseVirtualTree*, TColumnIndex, TShiftState) { log("OnColumnClick"); };
  t.OnHotChange = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode) { log("OnHotChange"); };
  t.OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo&) { log("OnHeaderClick"); };
  t.OnHeaderMouseDown = [&](TVTHeader*, TMouseButton, TShiftState, int32_t, int32_t) { log("OnHeaderMouseDown"); };
  t.OnHeaderMouseUp = [&](TVTHeader*, TMouseButton, TShiftState, int32_t, int32_t) { log("OnHeaderMouseUp"); };
  // Would permit the drag that the override refuses. Should the handler be reached after all, the
  // column's position would give it away in addition to the log.
  t.OnHeaderDragging = [&](TVTHeader*, TColumnIndex, bool& allowed) {
    log("OnHeaderDragging");
    allowed = true;
  };
  t.OnMouseEnter = [&](TBaseVirtualTree*) { log("OnMouseEnter"); };
  t.OnMouseLeave = [&](TBaseVirtualTree*) { log("OnMouseLeave"); };
  t.OnDragAllowed = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) {
    log("OnDragAllowed");
    allowed = true;
  };
  // Comes after the handlers are in place, so events raised while the rows are built would be
  // logged as well.
  t.Build("A,B,C,D,E,F,G,H");
  t.UpdateScrollBars(true);
  // The first move gives two entries, entering the tree and B becoming hot. The test relies on
  // these being the first two in the list.
  t.WMMouseMove({}, TPoint{150, 50});  // B's row
  // A press and a release at one point in column 1 of B. Together they give the question about a
  // drag, which is refused, and then the clicks on the column and on the node.
  t.WMButtonDown(mbLeft, {}, TPoint{150, 50});
  t.WMButtonUp(mbLeft, {}, TPoint{150, 50});
  t.WMVScroll(1);  // one line down
  t.WMButtonDown(mbLeft, {}, TPoint{150, 10});  // the header
  // Takes the pressed caption of column 1 over to column 2. This asks whether the column may be
  // dragged, and the override says no.
  t.WMMouseMove({ssLeft}, TPoint{250, 10});
  t.WMButtonUp(mbLeft, {}, TPoint{250, 10});
  t.MouseLeave();
  // The release away from the pressed caption is a click on no column.
  const std::vector<std::string> expected = {
      "enter",          "hot B",           "drag allowed? B",   "column click 1",  "node click B",
      "scroll -20",     "header down 150", "header dragging 1", "header click -1", "header up 250", "leave"};
  // The hot node follows the mouse as the rows scroll; only its first change matters here.
  std::vector<std::string> calls = t.Calls;
  // Stops the test here if it fails, because the next statement steps two entries into the list
  // and would run past the end of a shorter one.
  ASSERT_GE(calls.size(), 2u);
  // Drops every later entry that begins with "hot", while the first two entries are kept. The
  // search from position 0 matches only at the start of the text, so the header entries stay in.
  calls.erase(std::remove_if(calls.begin() + 2, calls.end(), [](const std::string& s) { return s.rfind("hot", 0) == 0; }),
              calls.end());
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(raised, std::vector<std::string>{});
  // Position 1 is where the column began. Together with the empty log this shows that the override
  // decided and not the handler, which would have allowed the move.
  EXPECT_EQ(t.Header().Columns()[1]->Position(), 1u);  // the drag was refused
}

// All rows of a column answer their content margin with redrawing off once,
// and only what waited for a repaint is invalidated again.
struct TPendingPlatform : TRecordingPlatform {
  // An area of 50 by 10 px that the platform claims is still waiting for a repaint. Its numbers
  // differ from the client area, so an invalidation of the whole window could not be taken for it.
  TRect Pending{10, 30, 60, 40};
  // Answers the same area at every call, so each time redrawing is switched back on there is
  // something to invalidate again.
  TRect UpdateRect() const override { return Pending; }
};

// Counts how often the tree asks for a content margin and compares that with what the platform was
// told. Five cells must lead to five questions but to one pair of redraw calls around them all.
TEST(TreeEvents, MeasuringAColumnSwitchesRedrawingOffOnce) {
  TPendingPlatform p;
  p.Client = TRect{0, 0, 400, 200};
  TTextTree t{p};
  t.AddColumns({100});
  t.Build("A,B,C,D,E");
  int queries = 0;
  t.OnBeforeCellPaint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TVTCellPaintMode mode,
                            const TRect&, TRect& content) {
    // The handler is also called for other paint modes, so only the margin questions are counted.
    // The rectangle is narrowed by 6 px in every mode.
    if (mode == cpmGetContentMargin) ++queries;
    content.Right -= 6;
  };
  // Forgets what setting up the tree has logged. From here on the log holds only what the
  // measurement does.
  p.Log.clear();
  const int32_t width = t.GetMaxColumnWidth(0);
  // One question for each of the rows A to E: none is skipped and none is asked twice.
  EXPECT_EQ(queries, 5);
  EXPECT_GT(width, 0);
  // A pair for each row would give ten entries here. Switching once around the whole loop spares
  // the platform the other four pairs.
  EXPECT_EQ(p.Logged("redraw"), (std::vector<std::string>{"redraw off", "redraw on"}));
  EXPECT_EQ(p.Logged("invalidate"), (std::vector<std::string>{"invalidate (10,30,60,40)"}));
  // A single query does the same on its own.
  p.Log.clear();
  // The last argument asks for the content margin to be taken into account, which leads to the
  // same kind of question for a single cell. With no measurement around it, the query has to
  // switch redrawing off and on by itself.
  t.GetDisplayRect(t["B"], 0, true, false, true);
  // Compares the whole log and not a selection, so the order counts too: the pending area is
  // invalidated after redrawing is on again, and nothing else is sent.
  EXPECT_EQ(p.Log, (std::vector<std::string>{"redraw off", "redraw on", "invalidate (10,30,60,40)"}));
  // The counter is declared after the tree and is gone before the tree is destroyed, so the
  // handler that refers to it must not stay assigned.
  t.OnBeforeCellPaint = nullptr;
}

}  // namespace
}  // namespace lorimand::test
