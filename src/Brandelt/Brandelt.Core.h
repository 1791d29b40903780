#pragma once

// The Brandelt virtual tree's portable model in one include: the node record
// and shared enumerations (Brandelt.Node.h), the settings objects
// (Brandelt.Options.h), header and columns (Brandelt.Header.h), the event types
// (Brandelt.Events.h), the tree itself (Brandelt.Tree.h), the string tree
// (Brandelt.StringTree.h), the owner-draw tree (Brandelt.DrawTree.h), what
// painting hands to the events (Brandelt.Paint.h) and the letter-case helpers
// (Brandelt.Text.h).
//
// Nothing here talks to a window; the window and its painter build on it.

#include "Brandelt/Brandelt.DrawTree.h"
#include "Brandelt/Brandelt.Events.h"
#include "Brandelt/Brandelt.Header.h"
#include "Brandelt/Brandelt.Node.h"
#include "Brandelt/Brandelt.Options.h"
#include "Brandelt/Brandelt.Paint.h"
#include "Brandelt/Brandelt.StringTree.h"
#include "Brandelt/Brandelt.Text.h"
#include "Brandelt/Brandelt.Tree.h"
