#pragma once

// What the tree's window asks of the tree beyond painting, in plain terms:
// hints, drag and drop through the class library's drag manager, window
// creation, resolution and font changes, the check images, the reading
// direction and the keyboard's context menu.
//
// The window's unit sees the class library, which names a few things as the
// tree's model does; this unit sees the model and nothing of the library, so
// the two meet here. It never decides anything itself: every call hands its
// arguments to the tree's own operation.

#include <cstdint>
#include <functional>
#include <string>

#include "Brandelt/Brandelt.Platform.h"

namespace lorimand {

class TBaseVirtualTree;
struct TVirtualNode;

// A hint request of the class library and the tree's answer (client
// coordinates of the tree).
struct TTreeHint {
  TPoint CursorPos;            // in
  bool MouseCaptured = false;  // in
  bool Active = true;          // in: the tree's form is active
  TRect CursorRect;            // out: the hint stays while the cursor is in it
  TPoint HintPos;              // in and out: where the hint shows
  int32_t HintMaxWidth = 0;    // out: 0 = the library's default
  std::string Text;            // out
  TVirtualNode* Node = nullptr;
  int32_t Column = -1;
  bool MultiLine = false;      // the text keeps its line breaks
  bool OwnerDraw = false;      // OnGetHintKind answered an owner-drawn hint
  TRect HintRect;              // out: the size an owner-drawn hint asked for
  bool Tooltip = false;        // out: a tooltip over a node's own text (hmTooltip)
};
bool TreeGetHint(TBaseVirtualTree& Tree, TTreeHint& Hint);
// The mouse left the window: the hint rectangle is forgotten.
void TreeMouseLeft(TBaseVirtualTree& Tree);

// Drag and drop. Keys: 1 Shift, 2 Ctrl, 4 Alt. State: 0 enter, 1 leave, 2 move.
bool TreeDragOver(TBaseVirtualTree& Tree, void* Source, uint32_t Keys, int32_t State, TPoint P);
void TreeDragDrop(TBaseVirtualTree& Tree, void* Source, uint32_t Keys, TPoint P);
// The drag manager starts a drag of the tree with the drag object the class
// library handed out (null: none); the tree's OnStartDrag may supply one.
void TreeStartDrag(TBaseVirtualTree& Tree, void*& DragObject);
void TreeEndDrag(TBaseVirtualTree& Tree, void* Target, TPoint P);

// Window creation and the resolution and font of the window.
void TreeCreateWindowBegin(TBaseVirtualTree& Tree);
void TreeCreateWindowEnd(TBaseVirtualTree& Tree);
void TreeScaleForPixelsPerInch(TBaseVirtualTree& Tree, int32_t FromPpi, int32_t ToPpi);
int32_t TreePixelsPerInch(const TBaseVirtualTree& Tree);
void TreeSetFont(TBaseVirtualTree& Tree, const std::string& Name, int32_t Height, bool Bold, bool Italic,
                 bool Underline, uint32_t Color);
// The header's font: whether it follows the tree's (ParentFont), else its own
// (an empty name or a zero height: the tree's).
struct TTreeHeaderFont {
  bool ParentFont = false;
  std::string Name;
  int32_t Height = 0;  // character height in pixels
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  uint32_t Color = 0;
  friend bool operator==(const TTreeHeaderFont&, const TTreeHeaderFont&) = default;
};
TTreeHeaderFont TreeHeaderFont(const TBaseVirtualTree& Tree);

// What the window shows of the tree's own settings: its font, colour and
// image lists (another tree's after Assign).
struct TTreeLook {
  std::string FontName;  // empty: the window's face
  int32_t FontHeight = 0;  // character height in pixels; 0: the window's
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  uint32_t FontColor = 0;
  uint32_t Color = 0;
  void* Images = nullptr;
  void* StateImages = nullptr;
  void* HeaderImages = nullptr;  // the header's own list
};
TTreeLook TreeLook(const TBaseVirtualTree& Tree);
void TreeSetImageLists(TBaseVirtualTree& Tree, void* Images, void* StateImages);
void TreeSetHeaderImages(TBaseVirtualTree& Tree, void* Images);

// Settings the window sets on behalf of its user.
void TreeSetCheckImageKind(TBaseVirtualTree& Tree, uint8_t Kind);
// The control's colour in the class library's encoding, which the tree shares.
void TreeSetColor(TBaseVirtualTree& Tree, uint32_t Color);
uint8_t TreeCheckImageKind(const TBaseVirtualTree& Tree);
void TreeSetRightToLeft(TBaseVirtualTree& Tree, bool RightToLeft);
bool TreeRightToLeft(const TBaseVirtualTree& Tree);
// Whether the tree's own popup menu is showing (a context-menu message then
// opens nothing more).
bool TreePopupMenuShown(const TBaseVirtualTree& Tree);
// The keyboard asked for a context menu: the tree's menu at the focused node,
// as the menu key opens it. True when a menu showed.
bool TreeKeyboardPopupMenu(TBaseVirtualTree& Tree);
// Forgets that the tree's menu showed. The mark only keeps the context-menu
// request that follows the same right click or menu key from opening the menu
// again; it must not swallow a later request (a key went down, or the request
// that opened the menu is done).
void TreeForgetPopupMenu(TBaseVirtualTree& Tree);

// A left press of a window whose drag mode is automatic, for a tree that drags
// (not docks): the tree decides with its drag mode automatic whether a drag
// starts, as the press runs in Press; the class library starts none itself.
bool TreeDrags(const TBaseVirtualTree& Tree);
void TreePressWithAutomaticDrag(TBaseVirtualTree& Tree, const std::function<void()>& Press);

}  // namespace lorimand
