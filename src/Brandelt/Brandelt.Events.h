#pragma once

// The event types of the tree (one std::function per event), what a point of
// the client area hits, the tree's usage errors and the check-state helpers of
// a click.
//
// Declarations only; which event fires when is the tree's business
// (Brandelt.Tree.h).

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "Brandelt/Brandelt.Header.h"
#include "Brandelt/Brandelt.Node.h"
#include "Brandelt/Brandelt.Options.h"
#include "Brandelt/Brandelt.Platform.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Events. Opaque types of the window layer appear only as pointers.

class TCanvas;
class TPopupMenu;

// What a point of the tree's client area hits.
enum THitPosition : uint8_t {
  hiAbove, hiBelow, hiNowhere, hiOnItem, hiOnItemButton, hiOnItemButtonExact, hiOnItemCheckbox, hiOnItemIndent,
  hiOnItemLabel, hiOnItemLeft, hiOnItemRight, hiOnNormalIcon, hiOnStateIcon, hiToLeft, hiToRight,
  hiUpperSplitter, hiLowerSplitter,
};
using THitPositions = TEnumSet<THitPosition, uint32_t>;

struct THitInfo {
  PVirtualNode HitNode = nullptr;
  THitPositions HitPositions;
  TColumnIndex HitColumn = NoColumn;  // InvalidColumn right of the last column
  TPoint HitPoint;                    // absolute tree coordinates
};

using THeaderHitPositions = TEnumSet<TVTHeaderHitPosition, uint8_t>;
struct TVTHeaderHitInfo {
  int32_t X = 0;
  int32_t Y = 0;
  TMouseButton Button = mbLeft;
  TShiftState Shift;
  TColumnIndex Column = NoColumn;
  THeaderHitPositions HitPosition;
};

// Directions of automatic scrolling (bit = member).
enum TScrollDirection : uint8_t { sdLeft, sdUp, sdRight, sdDown };
using TScrollDirections = TEnumSet<TScrollDirection, uint8_t>;

enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
enum TVTImageInfoIndex : uint8_t { iiNormal, iiState, iiCheck };

using TVTChangeEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node)>;
using TVTChangingEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, bool& Allowed)>;
using TVTAddToSelectionEvent = TVTChangeEvent;
using TVTRemoveFromSelectionEvent = TVTChangeEvent;
using TVTFreeNodeEvent = TVTChangeEvent;
using TVTNodeMovedEvent = TVTChangeEvent;
using TVTNodeCopiedEvent = TVTChangeEvent;
using TVTCheckChangingEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TCheckState& NewState, bool& Allowed)>;
using TVTCompareEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node1, PVirtualNode Node2,
                                           TColumnIndex Column, int32_t& Result)>;
using TVTFocusChangeEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column)>;
using TVTFocusChangingEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                       TColumnIndex NewColumn, bool& Allowed)>;
using TVTGetNodeDataSizeEvent = std::function<void(TBaseVirtualTree* Sender, int32_t& NodeDataSize)>;
using TVTInitChildrenEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, uint32_t& ChildCount)>;
using TVTInitNodeEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode ParentNode, PVirtualNode Node,
                                            TVirtualNodeInitStates& InitialStates)>;
using TVTMeasureItemEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node, int32_t& NodeHeight)>;
using TVTNodeMovingEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, PVirtualNode Target, bool& Allowed)>;
using TVTNodeCopyingEvent = TVTNodeMovingEvent;
using TVTOperationEvent = std::function<void(TBaseVirtualTree* Sender, TVTOperationKind OperationKind)>;
using TVTStateChangeEvent =
    std::function<void(TBaseVirtualTree* Sender, TVirtualTreeStates Enter, TVirtualTreeStates Leave)>;
using TVTStructureChangeEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TChangeReason Reason)>;
using TVTUpdatingEvent = std::function<void(TBaseVirtualTree* Sender, TVTUpdateState State)>;
using TVTPopupEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column,
                                         const TPoint& P, bool& AskParent, TPopupMenu*& PopupMenu)>;
using TVTNotifyEvent = std::function<void(TBaseVirtualTree* Sender)>;
using TVTBeforeDrawLineImageEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, int32_t Level, int32_t& PosX)>;

// Raised for the tree's own usage errors; the message is for people.
class EVirtualTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* SCannotSetUserData =
    "Cannot set initial user data because there is not enough user data space allocated.";
inline constexpr const char* SCrossTreeMove = "Cross-tree moves are not supported";
inline constexpr const char* STargetIsChild = "Target node cannot be a child node of the node to be moved.";
inline constexpr const char* SCrossTreeCopy = "Cross-tree copies are not supported";
inline constexpr const char* SInternalDataTooLate = "Internal node data can only be reserved before the first node is made.";

// Check-state helpers of a click and of the held-down look.
TCheckState PressedCheckState(TCheckState State);
TCheckState UnpressedCheckState(TCheckState State);
TCheckState DetermineNextCheckState(TCheckType CheckType, TCheckState CheckState);

// Flags of an offset change.
enum TScrollUpdateOption : uint8_t { suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateNCArea };
using TScrollUpdateOptions = TEnumSet<TScrollUpdateOption, uint8_t>;
inline constexpr TScrollUpdateOptions DefaultScrollUpdateFlags{suoRepaintHeader, suoRepaintScrollBars,
                                                              suoScrollClientArea, suoUpdateNCArea};

// Interaction events.
using TVTScrollEvent = std::function<void(TBaseVirtualTree* Sender, int32_t DeltaX, int32_t DeltaY)>;
using TVTNodeClickEvent = std::function<void(TBaseVirtualTree* Sender, const THitInfo& HitInfo)>;
using TVTColumnClickEvent = std::function<void(TBaseVirtualTree* Sender, TColumnIndex Column, TShiftState Shift)>;
using TVTHeaderClickEvent = std::function<void(TVTHeader* Sender, const TVTHeaderHitInfo& HitInfo)>;
using TVTHeaderDraggedEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column, uint32_t OldPosition)>;
using TVTHeaderDraggedOutEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column, TPoint DropPosition)>;
using TVTHeaderNotifyEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column)>;
using TVTKeyActionEvent =
    std::function<void(TBaseVirtualTree* Sender, uint16_t& CharCode, TShiftState& Shift, bool& DoDefault)>;
using TVTIncrementalSearchEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node,
                                                     const std::string& SearchText, int32_t& Result)>;
using TVTHotNodeChangeEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode OldNode, PVirtualNode NewNode)>;
using TVTGetImageEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind,
                                            TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex)>;
using TVTDragOverEvent = std::function<void(TBaseVirtualTree* Sender, void* Source, TShiftState Shift,
                                            TDragState State, TPoint Pt, TDropMode Mode, bool& Accept)>;
using TVTDragDropEvent =
    std::function<void(TBaseVirtualTree* Sender, void* Source, TShiftState Shift, TPoint Pt, TDropMode Mode)>;
using TVTDragAllowedEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, bool& Allowed)>;
// DragObject starts empty; a handler may hand out its own drag object (for a
// tree in a window: the class library's TDragObject, which the handler owns).
using TVTStartDragEvent = std::function<void(TBaseVirtualTree* Sender, void*& DragObject)>;
using TVTGetCellIsEmptyEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, bool& IsEmpty)>;

// Hints: how a node's hint text breaks into lines.
enum TVTTooltipLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
// The standard edit actions a tree carries out itself (ExecuteAction).
enum TVTEditAction : uint8_t { eaEditSelectAll, eaEditDelete };
// A drag moves data (dkDrag) or docks the control (dkDock).
enum TDragKind : uint8_t { dkDrag, dkDock };
// The help context of a node (0 = none) and the one the tree shows.
using TVTHelpContextEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, int32_t& HelpContext)>;
using TVTGetCursorEvent = std::function<void(TBaseVirtualTree* Sender, TVTCursor& Cursor)>;
using TVTGetHeaderCursorEvent = std::function<void(TVTHeader* Sender, TVTCursor& Cursor)>;
using TVTScrollBarShowEvent = std::function<void(TBaseVirtualTree* Sender, int32_t Bar, bool Show)>;
using TVTGetImageTextEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind,
                                                TColumnIndex Column, std::string& ImageText)>;
using TVTCanSplitterResizeNodeEvent = std::function<void(TBaseVirtualTree* Sender, TPoint P, PVirtualNode Node,
                                                         TColumnIndex Column, bool& Allowed)>;
using TVTNodeHeightTrackingEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TShiftState Shift,
                       TPoint& TrackPoint, TPoint P, bool& Allowed)>;
using TVTNodeHeightDblClickResizeEvent = std::function<void(
    TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TShiftState Shift, TPoint P, bool& Allowed)>;
// The UTF-8 text of one typed character; a handler that empties it swallows the key.
using TUTF8KeyPressEvent = std::function<void(TBaseVirtualTree* Sender, std::string& UTF8Key)>;
// A docking drag starts; the handler may supply its own dock object (opaque here).
using TStartDockEvent = std::function<void(TBaseVirtualTree* Sender, void*& DragDockObject)>;
// A drag the tree started has ended; Target is what it was dropped on (null: nothing).
using TVTEndDragEvent = std::function<void(TBaseVirtualTree* Sender, void* Target, int32_t X, int32_t Y)>;

// Header events (Sender is the header).
using TVTBeforeAutoFitColumnsEvent = std::function<void(TVTHeader* Sender, TSmartAutoFitType& SmartAutoFitType)>;
using TVTBeforeAutoFitColumnEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column,
                                                       TSmartAutoFitType& SmartAutoFitType, bool& Allowed)>;
using TVTAfterAutoFitColumnEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column)>;
using TVTAfterAutoFitColumnsEvent = std::function<void(TVTHeader* Sender)>;
using TVTBeforeColumnWidthTrackingEvent =
    std::function<void(TVTHeader* Sender, TColumnIndex Column, TShiftState Shift)>;
using TVTColumnWidthTrackingEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column, TShiftState Shift,
                                                       TPoint& TrackPoint, TPoint P, bool& Allowed)>;
using TVTAfterColumnWidthTrackingEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column)>;
using TVTBeforeHeaderHeightTrackingEvent = std::function<void(TVTHeader* Sender, TShiftState Shift)>;
using TVTHeaderHeightTrackingEvent =
    std::function<void(TVTHeader* Sender, TPoint& P, TShiftState Shift, bool& Allowed)>;
using TVTAfterHeaderHeightTrackingEvent = std::function<void(TVTHeader* Sender)>;
using TVTCanSplitterResizeColumnEvent =
    std::function<void(TVTHeader* Sender, TPoint P, TColumnIndex Column, bool& Allowed)>;
using TVTCanSplitterResizeHeaderEvent = std::function<void(TVTHeader* Sender, TPoint P, bool& Allowed)>;
using TVTColumnWidthDblClickResizeEvent =
    std::function<void(TVTHeader* Sender, TColumnIndex Column, TShiftState Shift, TPoint P, bool& Allowed)>;
using TVTHeaderHeightDblClickResizeEvent =
    std::function<void(TVTHeader* Sender, TPoint& P, TShiftState Shift, bool& Allowed)>;
using TVTHeaderDraggingEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column, bool& Allowed)>;
using TVTHeaderMouseEvent =
    std::function<void(TVTHeader* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TVTHeaderMouseMoveEvent = std::function<void(TVTHeader* Sender, TShiftState Shift, int32_t X, int32_t Y)>;

}  // namespace lorimand
