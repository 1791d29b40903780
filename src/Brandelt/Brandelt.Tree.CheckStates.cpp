// Check states: the next state of a click, pressed and unpressed looks, setting
// a node's state with OnChecking, and tri-state propagation to children and
// parents.
//
// Never handles mouse or keys (the mouse and keyboard files press the boxes)
// and never paints.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Check-state helpers

TCheckState PressedCheckState(TCheckState State) {
  switch (State) {
    case csUncheckedNormal:
    case csUncheckedPressed: return csUncheckedPressed;
    case csCheckedNormal:
    case csCheckedPressed: return csCheckedPressed;
    default: return csMixedPressed;
  }
}

TCheckState UnpressedCheckState(TCheckState State) {
  switch (State) {
    case csUncheckedPressed: return csUncheckedNormal;
    case csCheckedPressed: return csCheckedNormal;
    case csMixedPressed: return csMixedNormal;
    default: return State;
  }
}

// A tri-state box cycles from unchecked to checked to mixed and back to unchecked. A plain check
// box in any state but checked becomes checked, and a radio button stays checked however often it
// is clicked.
TCheckState DetermineNextCheckState(TCheckType CheckType, TCheckState CheckState) {
  switch (CheckType) {
    case ctTriStateCheckBox:
      switch (CheckState) {
        case csUncheckedNormal:
        case csUncheckedPressed: return csCheckedNormal;
        case csCheckedNormal:
        case csCheckedPressed: return csMixedNormal;
        default: return csUncheckedNormal;
      }
    case ctCheckBox:
      return (CheckState == csCheckedNormal || CheckState == csCheckedPressed) ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton: return csCheckedNormal;
    default: return csMixedNormal;
  }
}

// ---------------------------------------------------------------------------
// Check states

TCheckState TBaseVirtualTree::DetermineNextCheckState(TCheckType CheckType, TCheckState CheckState) const {
  // The namespace must be spelled out, since the bare name would find this member and recurse
  // without end.
  return lorimand::DetermineNextCheckState(CheckType, CheckState);
}

// Asks whether a change may happen; a read-only tree refuses without raising the event. The
// handler may also replace NewState, so callers pass a copy and apply what comes back.
bool TBaseVirtualTree::DoChecking(PVirtualNode Node, TCheckState& NewState) {
  if (IsReadOnly()) return false;
  bool allowed = true;
  if (OnChecking) OnChecking(this, Node, NewState, allowed);
  return allowed;
}

bool TBaseVirtualTree::ApplyCheckState(PVirtualNode Node, TCheckState NewState) {
  if (!Node || Node == FRoot) return false;
  // A parent that refuses to follow makes the whole change fail: OnChecked
  // is then not raised, although the node's own state has changed.
  const bool result = SetCheckStateCore(Node, NewState);
  if (result) DoChecked(Node);
  return result;
}

void TBaseVirtualTree::SetChildCheckState(PVirtualNode Child, TCheckState State) {
  // A disabled child keeps its state, but the caller still counts it, so it can turn its parent
  // mixed.
  if (Child->CheckState == State || Child->States.Contains(vsDisabled)) return;
  TCheckState s = State;
  if (DoChecking(Child, s)) ApplyCheckState(Child, s);
}

// Changes one node, first pushing the state down to its children and afterwards up to its parent.
// False means that nothing changed or that the parent refused.
bool TBaseVirtualTree::SetCheckStateCore(PVirtualNode Node, TCheckState NewState) {
  // Children and parents call back into this method during propagation; the mark stops them from
  // re-entering a node that is still being changed.
  if (Node->States.Contains(vsChecking)) return false;
  Node->States.Include(vsChecking);
  TFinally unguard([Node] { Node->States.Exclude(vsChecking); });
  if (Node->States.Contains(vsInitialized)) {
    // An equal state counts as no change, so ApplyCheckState raises no OnChecked. An uninitialised
    // node skips this test because its state is not settled before InitNode.
    if (Node->CheckState == NewState) return false;
  } else {
    InitNode(Node);
  }
  // Only the outermost call enters and leaves the propagation state; nested calls just move the
  // counter.
  if (FCheckPropagationCount == 0) DoStateChange({tsCheckPropagation});
  ++FCheckPropagationCount;
  TFinally depth([this] {
    if (--FCheckPropagationCount == 0) DoStateChange({}, {tsCheckPropagation});
  });
  const bool tracking = FOptions->AutoOptions().Contains(toAutoTristateTracking);
  if (Node->CheckType == ctTriStateCheckBox && tracking &&
      (NewState == csUncheckedNormal || NewState == csCheckedNormal) && Node->ChildCount > 0) {
    uint32_t unchecked = 0, checked = 0, mixed = 0;
    for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
      // A child's check type is known only once it is initialised.
      if (!child->States.Contains(vsInitialized)) InitNode(child);
      if (!IsCheckBoxLike(child->CheckType)) continue;
      SetChildCheckState(child, NewState);
      switch (child->CheckState) {
        case csUncheckedNormal: ++unchecked; break;
        case csCheckedNormal: ++checked; break;
        case csMixedNormal: ++mixed; break;
        default: break;
      }
    }
    // The children's actual states decide, since some may be disabled or refused by OnChecking. If
    // checking three children leaves one unchecked, checked is 2 and unchecked is 1, and the node
    // becomes mixed.
    if (mixed > 0)
      NewState = csMixedNormal;
    else if (checked > 0)
      NewState = unchecked > 0 ? csMixedNormal : csCheckedNormal;
  } else if (Node->CheckType == ctRadioButton && NewState == csCheckedNormal) {
    // Clears the whole radio group, this node included, so the node's own state must be assigned
    // afterwards. The siblings change without any event.
    for (PVirtualNode s = Node->Parent->FirstChild; s; s = s->NextSibling)
      if (s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
    Invalidate();
  }
  Node->CheckState = NewState;
  PVirtualNode parent = Node->Parent;
  bool result = true;
  if (parent != FRoot) {
    if (!parent->States.Contains(vsInitialized)) InitNode(parent);
    // A parent that is itself being changed is left alone: it started this call and works out its
    // own state from its children.
    if (tracking && !parent->States.Contains(vsChecking) && !parent->States.Contains(vsDisabled) &&
        IsCheckBoxLike(Node->CheckType) && parent->CheckType == ctTriStateCheckBox)
      result = UpdateParentCheckState(Node, NewState);
  }
  InvalidateNode(Node);
  return result;
}

// Derives the parent's state from its check-box-like children. ApplyCheckState then carries the
// change on to the grandparent in the same way.
bool TBaseVirtualTree::UpdateParentCheckState(PVirtualNode Node, TCheckState NewCheckState) {
  PVirtualNode parent = Node->Parent;
  uint32_t count = 0, checked = 0;
  bool mixed = false;
  for (PVirtualNode c = parent->FirstChild; c; c = c->NextSibling) {
    if (!IsCheckBoxLike(c->CheckType)) continue;
    const TCheckState s = c == Node ? NewCheckState : c->CheckState;
    ++count;
    if (s == csCheckedNormal || s == csCheckedPressed) ++checked;
    if (s == csMixedNormal) mixed = true;
  }
  // With three children, none checked or mixed gives unchecked, two checked gives mixed and three
  // checked gives checked. A mixed child is not counted as checked, so it keeps the total below
  // count and makes the parent mixed.
  TCheckState state = (checked == 0 && !mixed) ? csUncheckedNormal : (checked < count ? csMixedNormal : csCheckedNormal);
  if (!DoChecking(parent, state)) return false;
  // The result is dropped: only a refusal by this parent fails the child's change, not one further
  // up.
  ApplyCheckState(parent, state);
  return true;
}

void TBaseVirtualTree::SetCheckState(PVirtualNode Node, TCheckState Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsDisabled)) return;
  // An uninitialised node goes on even when the states match, so that it gets initialised on the
  // way.
  if (Node->CheckState == Value && Node->States.Contains(vsInitialized)) return;
  TCheckState v = Value;
  if (DoChecking(Node, v)) ApplyCheckState(Node, v);
}

void TBaseVirtualTree::SetCheckType(PVirtualNode Node, TCheckType Value) {
  if (!Node || Node == FRoot || Node->CheckType == Value || IsReadOnly()) return;
  Node->CheckType = Value;
  // Mixed is kept only for tri-state boxes; with any other type the node falls back to unchecked,
  // without OnChecking or OnChecked.
  if (Value != ctTriStateCheckBox && (Node->CheckState == csMixedNormal || Node->CheckState == csMixedPressed))
    Node->CheckState = csUncheckedNormal;
  InvalidateNode(Node);
}

}  // namespace lorimand
