// The tree builder's insertion modes around the body: the initial mode with the
// document type's quirks, before html, before and in head, in head noscript, after head,
// and after the body and the frameset.

#include "Velloma/Html/Velloma.HtmlTreeBuilder.Internal.h"

namespace lorimand {
namespace treebuilder {

namespace {

// Public identifiers (lower case) whose prefix means quirks mode.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19960724::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  // The size test comes first, so an identifier shorter than the prefix never matches.
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Answers 1 for quirks, 2 for limited quirks and 0 for standards mode. The tests for 1 and 2
// partly overlap, so their order matters. An HTML 4.01 Transitional public identifier gives 1
// without a system identifier and 2 with one.
static uint8_t VellomaQuirksFromDoctype(const TVellomaToken& t, bool emptyIsMissing) {
  if (t.ForceQuirks || t.Name != "html") return 1;
  // With emptyIsMissing, an identifier written as an empty string counts as absent. This matters
  // for HTML 4.01, where an absent system identifier means quirks.
  const bool hasPublic = t.PublicIdPresent && !(emptyIsMissing && t.PublicId.empty());
  const bool hasSystem = t.SystemIdPresent && !(emptyIsMissing && t.SystemId.empty());
  // Lower case on this side only, since the table and the literals below are already lower case.
  const std::string pub = hasPublic ? LowerAscii(t.PublicId) : std::string();
  const std::string sys = hasSystem ? LowerAscii(t.SystemId) : std::string();
  if (hasPublic) {
    for (std::string_view p : kQuirksPublicPrefixes)
      if (StartsWith(pub, p)) return 1;
    // These three must match as a whole and not as a prefix; otherwise "html" would catch any
    // identifier that begins with it.
    if (pub == "-//w3o//dtd w3 html strict 3.0//en//" || pub == "-/w3c/dtd html 4.0 transitional/en" ||
        pub == "html")
      return 1;
  }
  if (hasSystem && sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return 1;
  if (hasPublic) {
    const bool html401 =
        StartsWith(pub, "-//w3c//dtd html 4.01 frameset//") || StartsWith(pub, "-//w3c//dtd html 4.01 transitional//");
    if (!hasSystem && html401) return 1;
    if (StartsWith(pub, "-//w3c//dtd xhtml 1.0 frameset//") ||
        StartsWith(pub, "-//w3c//dtd xhtml 1.0 transitional//"))
      return 2;
    if (hasSystem && html401) return 2;
  }
  return 0;
}

// --- insertion modes -------------------------------------------------------------

void TVellomaTreeBuilder::InitialMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) return;
    break;
  case tkComment: InsertComment(FDocument.get()); return;
  case tkDoctype:
    FDocument->Quirks = VellomaQuirksFromDoctype(FToken, FOptions.EmptyIdentifierIsMissing);
    FMode = imBeforeHtml;
    return;
  default: break;
  }
  // Anything else means the page has no DOCTYPE: quirks mode is set and the same token runs again
  // in the next mode, so it is not lost.
  FDocument->Quirks = 1;
  FMode = imBeforeHtml;
  Process(FMode);
}

// Makes sure there is a root element, from the page's own html tag or an implied one.
void TVellomaTreeBuilder::BeforeHtmlMode() {
  switch (FToken.Kind) {
  case tkDoctype: return;
  case tkComment: InsertComment(FDocument.get()); return;
  case tkCharacter:
    if (FToken.Whitespace) return;
    break;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InsertElement(FToken);
      FMode = imBeforeHead;
      return;
    }
    break;
  case tkEndTag:
    // Other end tags are dropped. These four fall through, create the root and are then processed
    // again.
    if (!IsEndAny({vsid_head, vsid_body, vsid_html, vsid_br})) return;
    break;
  default: break;
  }
  InsertElementNamed(vsid_html);
  FMode = imBeforeHead;
  Process(FMode);
}

void TVellomaTreeBuilder::BeforeHeadMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) return;
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    if (FTagId == vsid_html) {
      // The root is already open, so the body rules only add its missing attributes.
      InBodyMode();
      return;
    }
    if (FTagId == vsid_head) {
      // FHead is kept because AfterHeadMode needs the element again after it has left the stack.
      FHead = InsertElement(FToken);
      FMode = imInHead;
      return;
    }
    break;
  case tkEndTag:
    if (!IsEndAny({vsid_head, vsid_body, vsid_html, vsid_br})) return;
    break;
  default: break;
  }
  // A page without a head tag gets an implied one. A p start tag, for example, passes from here
  // through the head and after head modes, creating head and body on its way.
  FHead = InsertElementNamed(vsid_head);
  FMode = imInHead;
  Process(FMode);
}

// Also serves as the common rule set for head elements met elsewhere: the body, noscript, after
// head and frameset modes call it directly.
void TVellomaTreeBuilder::InHeadMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InsertCharacters(FToken.Data, true);
      return;
    }
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_base:
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
      InsertElement(FToken);
      Pop();
      return;
    case vsid_title: GenericTextElement(tsRcdata); return;
    // The content of noscript is parsed as markup in its own mode, not taken as raw text.
    case vsid_noscript:
      InsertElement(FToken);
      FMode = imInHeadNoscript;
      return;
    case vsid_noframes:
    case vsid_style: GenericTextElement(tsRawtext); return;
    case vsid_script: GenericTextElement(tsScriptData); return;
    case vsid_template:
      InsertElement(FToken);
      // The marker keeps formatting elements from outside the template from being reopened within
      // it. The end tag undoes the marker and the entry in FTemplateModes.
      InsertMarker();
      FFramesetOk = false;
      FMode = imInTemplate;
      FTemplateModes.push_back(imInTemplate);
      return;
    case vsid_head: return;
    default: break;
    }
    break;
  case tkEndTag:
    switch (FTagId) {
    case vsid_head:
      Pop();
      FMode = imAfterHead;
      return;
    case vsid_body:
    case vsid_html:
    case vsid_br: break;
    case vsid_template:
      // Without an open template the end tag is ignored, so the marker and the mode stack are not
      // touched by a stray tag.
      if (!TemplateTest()) return;
      GenerateImpliedEndTagsThoroughly();
      PopUntil(vsid_template);
      ClearToLastMarker();
      // The template's own entry goes before the reset, so that the mode is chosen for what
      // surrounds the template.
      if (!FTemplateModes.empty()) FTemplateModes.pop_back();
      ResetInsertionMode();
      return;
    default: return;
    }
    break;
  default: break;
  }
  // Closes the head and hands the token on. The other modes in this group, and the body mode, pass
  // in only tokens that have returned above, so they never reach this Pop.
  Pop();
  FMode = imAfterHead;
  Process(FMode);
}

// Accepts only a few head elements inside noscript and lends them to InHeadMode, with FMode
// unchanged.
void TVellomaTreeBuilder::InHeadNoscriptMode() {
  switch (FToken.Kind) {
  case tkDoctype: return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
    case vsid_noframes:
    case vsid_style: InHeadMode(); return;
    case vsid_head:
    case vsid_noscript: return;
    default: break;
    }
    break;
  case tkEndTag:
    if (FTagId == vsid_noscript) {
      Pop();
      FMode = imInHead;
      return;
    }
    if (FTagId != vsid_br) return;
    break;
  case tkCharacter:
    if (FToken.Whitespace) {
      InHeadMode();
      return;
    }
    break;
  case tkComment: InHeadMode(); return;
  default: break;
  }
  // Anything else, such as a p start tag, ends the noscript and runs again in head, which in turn
  // closes the head.
  Pop();
  FMode = imInHead;
  Process(FMode);
}

void TVellomaTreeBuilder::AfterHeadMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InsertCharacters(FToken.Data, true);
      return;
    }
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_body:
      InsertElement(FToken);
      // An explicit body tag rules out a later frameset. The implied body at the end of this
      // method leaves the flag alone.
      FFramesetOk = false;
      FMode = imInBody;
      return;
    case vsid_frameset:
      InsertElement(FToken);
      FMode = imInFrameset;
      return;
    case vsid_base:
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
    case vsid_noframes:
    case vsid_script:
    case vsid_style:
    case vsid_template:
    case vsid_title: {
      Node* head = FHead;
      // Head elements after the end of the head still belong in it, so the head is put back on the
      // stack while the tag is handled.
      if (head) Push(head);
      InHeadMode();
      // Removed by node and not with Pop, since the call may have left a new element, such as a
      // template, open above it.
      if (head) RemoveFromStack(head);
      return;
    }
    case vsid_head: return;
    default: break;
    }
    break;
  case tkEndTag:
    switch (FTagId) {
    case vsid_template: InHeadMode(); return;
    case vsid_body:
    case vsid_html:
    case vsid_br: break;
    default: return;
    }
    break;
  default: break;
  }
  InsertElementNamed(vsid_body);
  FMode = imInBody;
  Process(FMode);
}

void TVellomaTreeBuilder::AfterBodyMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      // White space after the end of the body still goes into it by the body rules, and the mode
      // stays.
      InBodyMode();
      return;
    }
    break;
  // The comment becomes a child of the root and not of the body, which is still on the stack.
  case tkComment: InsertComment(FStack.empty() ? FDocument.get() : FStack[0]); return;
  case tkDoctype: return;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    break;
  case tkEndTag:
    if (FTagId == vsid_html) {
      // With FContext set, the mode stays here and does not move on.
      if (!FContext) FMode = imAfterAfterBody;
      return;
    }
    break;
  case tkEndOfFile: FStopped = true; return;
  default: break;
  }
  // More content reopens the body simply by switching the mode back, because its end tag never
  // popped it.
  FMode = imInBody;
  Process(FMode);
}

void TVellomaTreeBuilder::InFramesetMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    // A character token is either all white space or has none, so other text is dropped here
    // without splitting.
    if (FToken.Whitespace) InsertCharacters(FToken.Data, true);
    return;
  case tkComment: InsertComment(); return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_frameset: InsertElement(FToken); return;
    case vsid_frame:
      InsertElement(FToken);
      Pop();
      return;
    case vsid_noframes: InHeadMode(); return;
    default: return;
    }
  case tkEndTag:
    if (FTagId == vsid_frameset) {
      // The root must not be popped, so a frameset end tag with nothing else open is ignored.
      if (FStack.size() <= 1) return;
      Pop();
      // Only the end of the outermost frameset leaves this mode. After a nested one, the current
      // element is again a frameset.
      if (!FContext && !CurrentIs(vsid_frameset)) FMode = imAfterFrameset;
    }
    return;
  case tkEndOfFile: FStopped = true; return;
  default: return;
  }
}

void TVellomaTreeBuilder::AfterFramesetMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) InsertCharacters(FToken.Data, true);
    return;
  case tkComment: InsertComment(); return;
  case tkStartTag:
    if (FTagId == vsid_html) InBodyMode();
    else if (FTagId == vsid_noframes) InHeadMode();
    return;
  case tkEndTag:
    // Only the mode changes; nothing is popped.
    if (FTagId == vsid_html) FMode = imAfterAfterFrameset;
    return;
  case tkEndOfFile: FStopped = true; return;
  default: return;
  }
}

// Runs after the end tag of html. Comments now go to the document, beside the root, and real
// content returns to the body mode.
void TVellomaTreeBuilder::AfterAfterBodyMode() {
  switch (FToken.Kind) {
  case tkComment: InsertComment(FDocument.get()); return;
  case tkDoctype: InBodyMode(); return;
  case tkCharacter:
    if (FToken.Whitespace) {
      InBodyMode();
      return;
    }
    break;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    break;
  case tkEndOfFile: FStopped = true; return;
  default: break;
  }
  FMode = imInBody;
  Process(FMode);
}

// Unlike its counterpart for the body, this mode has no way back: other content is ignored, and
// only white space, a repeated html tag and noframes are still handed on.
void TVellomaTreeBuilder::AfterAfterFramesetMode() {
  switch (FToken.Kind) {
  case tkComment: InsertComment(FDocument.get()); return;
  case tkDoctype: InBodyMode(); return;
  case tkCharacter:
    if (FToken.Whitespace) InBodyMode();
    return;
  case tkStartTag:
    if (FTagId == vsid_html) InBodyMode();
    else if (FTagId == vsid_noframes) InHeadMode();
    return;
  case tkEndOfFile: FStopped = true; return;
  default: return;
  }
}

} // namespace treebuilder
} // namespace lorimand
