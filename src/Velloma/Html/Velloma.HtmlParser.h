#pragma once
// The HTML parser: a tokenizer that turns the text of a page into tokens, and a tree
// builder that turns the tokens into a tree of plain nodes (elements, text, comments)
// with the recovery rules of the HTML language. The document turns the finished tree
// into its elements and frees it. The two stages are units of their own; callers
// include this header for both.

#include "Velloma/Html/Velloma.HtmlTokenizer.h"
#include "Velloma/Html/Velloma.HtmlTreeBuilder.h"
