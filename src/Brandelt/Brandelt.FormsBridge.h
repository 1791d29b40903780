#pragma once

// The class library's headers for the tree's Windows units, which also see
// the tree's portable model. Both name a few types alike in the one namespace
// of the program: the shift state (the library: a byte of bits with ssShift..;
// the model: a set of TShiftStateMember) and the text alignment. This header
// includes the library's headers with the library's names renamed
// (TFormsShiftState, fssShift .. fssDouble, TFormsAlignment) so that the model
// keeps its own names in these units. Include it before any other header of the
// class library (and before the model: its include guards then keep the
// library renamed for the whole unit).
//
// The renamed shift state is an alias of uint8_t and the enumerators carry no
// linkage, so calls into the library link as they are. A unit that includes
// this header never calls a library function that takes the renamed
// enumeration type TFormsAlignment: such a call would name a symbol the
// library does not have (the linker says so). Enumeration types that appear
// in the library's virtual functions (the mouse button, the drag mode) cannot
// be renamed this way at all, since every vtable made here names the
// inherited functions: the model must not declare those names.


#define TShiftState TFormsShiftState
#define ssShift fssShift
#define ssCtrl fssCtrl
#define ssAlt fssAlt
#define ssLeft fssLeft
#define ssRight fssRight
#define ssMiddle fssMiddle
#define ssDouble fssDouble
#define TAlignment TFormsAlignment

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Control.h"
#include "Forms/Forms.Drag.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.Graphics.h"
#include "Forms/Forms.Hints.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.Menus.h"
#include "Forms/Forms.Themes.h"
#include "Forms/Forms.Types.h"

#undef TShiftState
#undef ssShift
#undef ssCtrl
#undef ssAlt
#undef ssLeft
#undef ssRight
#undef ssMiddle
#undef ssDouble
#undef TAlignment
