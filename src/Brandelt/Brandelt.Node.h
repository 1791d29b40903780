#pragma once

// The node record of the Brandelt virtual tree and the enumerations every part
// of the control shares: sets of enumeration members, node states, check types
// and states, column indices, attach modes, change reasons and the tree's own
// transient states.
//
// This unit holds declarations only. It never allocates, links or reads a node:
// the tree (Brandelt.Tree.h) owns every node block and is the only writer of
// its fields.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace lorimand {

// ---------------------------------------------------------------------------
// Sets of enumeration members (bit n = member n).

// With Shared set, every read and write of the bits is a relaxed atomic
// access: node states are written by the GUI thread alone while the cache
// worker reads them, so loads and plain stores are enough. The accesses are the
// compiler's atomic built-ins, as std::atomic_ref does them: the ARM64 toolchain's
// libc++ has no std::atomic_ref.
template <typename E, typename Bits, bool Shared = false>
class TEnumSet {
 public:
  using TBits = Bits;
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members) {
    Bits b = 0;
    for (E e : members) b = static_cast<Bits>(b | Bit(e));
    FBits = b;
  }
  constexpr TEnumSet(const TEnumSet& other) : FBits(other.Load()) {}
  constexpr TEnumSet& operator=(const TEnumSet& other) {
    Store(other.Load());
    return *this;
  }
  static constexpr TEnumSet FromBits(Bits bits) {
    TEnumSet s;
    s.FBits = bits;
    return s;
  }
  constexpr Bits ToBits() const { return Load(); }
  constexpr bool Contains(E e) const { return (Load() & Bit(e)) != 0; }
  constexpr bool ContainsAny(TEnumSet other) const { return (Load() & other.Load()) != 0; }
  constexpr bool Empty() const { return Load() == 0; }
  constexpr void Include(E e) { Store(static_cast<Bits>(Load() | Bit(e))); }
  constexpr void Exclude(E e) { Store(static_cast<Bits>(Load() & ~Bit(e))); }
  constexpr void Include(TEnumSet other) { Store(static_cast<Bits>(Load() | other.Load())); }
  constexpr void Exclude(TEnumSet other) { Store(static_cast<Bits>(Load() & ~other.Load())); }
  constexpr void Set(E e, bool on) { on ? Include(e) : Exclude(e); }
  friend constexpr TEnumSet operator+(TEnumSet a, TEnumSet b) { return FromBits(static_cast<Bits>(a.Load() | b.Load())); }
  friend constexpr TEnumSet operator-(TEnumSet a, TEnumSet b) { return FromBits(static_cast<Bits>(a.Load() & ~b.Load())); }
  friend constexpr TEnumSet operator*(TEnumSet a, TEnumSet b) { return FromBits(static_cast<Bits>(a.Load() & b.Load())); }
  friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.Load() == b.Load(); }
  friend constexpr bool operator!=(TEnumSet a, TEnumSet b) { return a.Load() != b.Load(); }

 private:
  static constexpr Bits Bit(E e) { return static_cast<Bits>(Bits(1) << static_cast<unsigned>(e)); }
  constexpr Bits Load() const {
    if constexpr (Shared) {
      if (!std::is_constant_evaluated())
        return __atomic_load_n(&FBits, __ATOMIC_RELAXED);
    }
    return FBits;
  }
  constexpr void Store(Bits b) {
    if constexpr (Shared) {
      if (!std::is_constant_evaluated()) {
        __atomic_store_n(&FBits, b, __ATOMIC_RELAXED);
        return;
      }
    }
    FBits = b;
  }
  alignas(Bits) Bits FBits = 0;
};

// ---------------------------------------------------------------------------
// Node record

enum TVirtualNodeState : uint8_t {
  vsInitialized,
  vsChecking,
  vsDisabled,
  vsDeleting,
  vsExpanded,
  vsHasChildren,
  vsVisible,
  vsSelected,
  vsOnFreeNodeCallRequired,
  vsAllChildrenHidden,
  vsClearing,
  vsMultiline,
  vsHeightMeasured,
  vsToggling,
  vsFiltered,
};
using TVirtualNodeStates = TEnumSet<TVirtualNodeState, uint16_t, true>;

enum TVirtualNodeInitState : uint8_t {
  ivsDisabled,
  ivsExpanded,
  ivsHasChildren,
  ivsMultiline,
  ivsSelected,
  ivsFiltered,
  ivsReInit,
};
using TVirtualNodeInitStates = TEnumSet<TVirtualNodeInitState, uint8_t>;

enum TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton };
enum TCheckState : uint8_t {
  csUncheckedNormal,
  csUncheckedPressed,
  csCheckedNormal,
  csCheckedPressed,
  csMixedNormal,
  csMixedPressed,
};

// The header of every node block. The tree's internal per-node areas follow it
// (each a multiple of 8 bytes, in reservation order), then NodeDataSize bytes of
// caller data. The hidden root's Parent holds the owning tree (see
// TBaseVirtualTree::TreeFromNode) and its sibling links point to itself.
struct TVirtualNode {
  uint32_t Index;        // position among its siblings, 0 for the first child
  uint32_t ChildCount;   // number of child nodes that exist
  uint16_t NodeHeight;   // row height in pixels
  TVirtualNodeStates States;
  uint8_t Align;         // anchor of button, check box and images (50 = middle)
  TCheckState CheckState;
  TCheckType CheckType;
  uint8_t Dummy;         // keeps the counters aligned
  uint32_t TotalCount;   // nodes in the subtree, the node itself included
  uint32_t TotalHeight;  // own row (0 when filtered out) + visible children while expanded
  TVirtualNode* Parent;
  TVirtualNode* PrevSibling;
  TVirtualNode* NextSibling;
  TVirtualNode* FirstChild;
  TVirtualNode* LastChild;
};
using PVirtualNode = TVirtualNode*;

// Offset of the first internal area: the header rounded up to 8 bytes (64 on
// 64-bit targets).
inline constexpr uint32_t NodeHeaderSize = (sizeof(TVirtualNode) + 7u) & ~7u;

// ---------------------------------------------------------------------------
// Tree-wide enumerations

using TColumnIndex = int32_t;
inline constexpr TColumnIndex NoColumn = -1;
inline constexpr TColumnIndex InvalidColumn = -2;

enum TVTNodeAttachMode : uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum TChangeReason : uint8_t { crIgnore, crAccumulated, crChildAdded, crChildDeleted, crNodeAdded, crNodeCopied, crNodeMoved };
enum TVTUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usUpdate, usEnd, usEndSynch };
enum TVTOperationKind : uint8_t { okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree };
enum TSortDirection : uint8_t { sdAscending, sdDescending, sdNone };
enum TVTEnumerationMode : uint8_t { emAll, emSelected, emVisible };
enum TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
enum TVTLineType : uint8_t { ltNone, ltBottomRight, ltTopDown, ltTopDownRight, ltRight, ltTopRight, ltLeft, ltLeftBottom };
enum TVTImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
enum TVSTTextType : uint8_t { ttNormal, ttStatic };
enum TVTDensity : uint8_t { vdCompact, vdStandard, vdExpanded };
enum TVTNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
enum TVTIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TVTSearchDirection : uint8_t { sdForward, sdBackward };
enum TVTSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
enum TVTButtonStyle : uint8_t { bsRectangle, bsTriangle };
enum TCheckImageKind : uint8_t { ckLightCheck, ckDarkCheck, ckLightTick, ckDarkTick, ckFlat, ckXP, ckCustom, ckSystem, ckSystemFlat, ckSystemDefault };
enum TVTHintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TVTDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
enum TVTLineMode : uint8_t { lmNormal, lmBands };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// Timers (TVTTimerKind) are declared with the platform interface.

// Transient states of a tree, changed only through DoStateChange.
enum TVirtualTreeState : uint8_t {
  tsChangePending,
  tsCheckPropagation,
  tsCollapsing,
  tsToggleFocusedSelection,
  tsClearPending,
  tsDrawSelPending,
  tsDrawSelecting,
  tsEditing,
  tsEditPending,
  tsExpanding,
  tsNodeHeightTracking,
  tsNodeHeightTrackPending,
  tsHint,
  tsInAnimation,
  tsIncrementalSearching,
  tsIncrementalSearchPending,
  tsIterating,
  tsKeyCheckPending,
  tsLeftButtonDown,
  tsLeftDblClick,
  tsMouseCheckPending,
  tsMiddleButtonDown,
  tsMiddleDblClick,
  tsNeedRootCountUpdate,
  tsPainting,
  tsPreviouslySelectedLocked,
  tsRightButtonDown,
  tsRightDblClick,
  tsPopupMenuShown,
  tsScrolling,
  tsScrollPending,
  tsSizing,
  tsStopValidation,
  tsStructureChangePending,
  tsSynchMode,
  tsThumbTracking,
  tsToggling,
  tsUpdateHiddenChildrenNeeded,
  tsUpdating,
  tsUseCache,
  tsUserDragObject,
  tsUseThemes,
  tsValidating,
  tsValidationNeeded,
  tsWheelScrolling,
  tsWindowCreating,
  tsImmediateChange,
  tsDragFinished,
  tsDragPending,
  tsDragging,
};
using TVirtualTreeStates = TEnumSet<TVirtualTreeState, uint64_t>;

}  // namespace lorimand
