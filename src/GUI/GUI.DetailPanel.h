#pragma once
// The detail panel: the selected host as one HTML page with its own style sheet (a
// header with name, status dot, grade badge and grade explanation, the tabs
// "Certificate" and "History", and the active tab's content), shown by an HTML view
// on a panel of the main window. A tab click builds the page again; a click on a
// history row opens or closes that row's detail row by editing the loaded document
// in place. Every text from a certificate, a peer, the history, the translation
// table or a date is escaped (C0 controls and bad UTF-8 become U+FFFD).
//
// The page is handed over only when its text changed, so a refresh tick that finds
// the host unchanged keeps the scroll position and the open detail rows.
//
// The shown snapshot is held with shared ownership: the main window may free its
// list at any time. GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Core/Common.Types.h"
#include "GUI/Common.ColorSchemes.h"

namespace lorimand {

class THostSnapshot;
class THostManager;
class TSettingsManager;
class TVellomaDocument;
class TVellomaElement;
class TVellomaHtmlView;
class TWinControl;
class TObject;

// Text as HTML character data or attribute value: & < > " ' escaped, C0 controls
// (but TAB, LF and CR) and bytes that are not UTF-8 as U+FFFD, one for each
// maximal ill-formed sequence. The engine's page-text rule, under the panel's name.
std::string EscapeDetailText(std::string_view text);
// "#RRGGBB" of a 0xRRGGBB colour, upper-case digits.
std::string DetailRgbToHex(uint32_t rgb);
// 0xRRGGBB of a colour as the platform stores it (red in the lowest byte).
uint32_t RgbOfColor(TColor color);
// "#RRGGBB" of a colour as the platform stores it.
std::string DetailColorToHex(TColor color);
// "d mmm yyyy hh:nn" in local time; empty for a value that is not a date.
std::string FormatDetailDate(TDateTime value);
// The colours of the page for a colour scheme, 0xRRGGBB: the light palette when the
// average of the background's channels is above 127, else the dark one. Every text
// colour is the one drawn on the background named after it, made readable there by
// the colour schemes' rule (ReadableTextColor).
struct TDetailColors {
  uint32_t Background, Text, Border, Hover, Card;
  uint32_t Muted, MutedOnHover, Accent, AccentOnHover, Section;
  uint32_t TextOnHover, TextOnCard;
  uint32_t Error, ErrorOnCard;  // the error head and text; the error row of a history card
  uint32_t ExpiryNear, ExpirySoon;  // "Valid to" within 7 days (or past), within 30 days
};
TDetailColors DetailColors(const TGraphColorScheme& scheme);
// The page's style sheet for a colour scheme.
std::string BuildDetailCss(const TGraphColorScheme& scheme);

class TDetailPanelHelper {
 public:
  // What the helper needs of the view that shows its page: load a page (a new
  // document) and the document loaded now (null when none).
  struct TViewHooks {
    std::function<void(const std::string& html)> LoadHtml;
    std::function<TVellomaDocument*()> Document;
  };

  // An HTML view on the panel, filling it, with this helper answering its element
  // clicks; then the empty page.
  TDetailPanelHelper(TWinControl* parentPanel, THostManager& hosts, const TSettingsManager& settings);
  // The same over any view (tests, or a view made elsewhere).
  TDetailPanelHelper(TViewHooks hooks, THostManager& hosts, const TSettingsManager& settings);
  ~TDetailPanelHelper();
  TDetailPanelHelper(const TDetailPanelHelper&) = delete;
  TDetailPanelHelper& operator=(const TDetailPanelHelper&) = delete;

  // Shows this host (null: ShowNoHost); the active tab stays.
  void ShowSnapshot(std::shared_ptr<const THostSnapshot> snapshot);
  // Shows a copy of this host (null: ShowNoHost).
  void ShowSnapshot(const THostSnapshot* snapshot);
  // The empty page, and back to the certificate tab.
  void ShowNoHost();
  // Forgets the shown host without building or loading anything.
  void ReleaseSnapshot();

  // The view's element-click answer: true when the click was a tab or a history
  // or detail row of this page.
  bool ElementClick(TObject* sender, TVellomaElement* element);
  // Opens detail row N after history row N, or closes it when open.
  void ToggleDetail(int32_t n);

  // The page for the current state (reads the history for the history tab).
  std::string BuildPage();

  int32_t ActiveTab() const { return FActiveTab; }
  const std::string& LastHtml() const { return FLastHtml; }
  const THostSnapshot* Snapshot() const { return FSnapshot.get(); }
  const TCheckHistoryList* History() const { return FHistory.get(); }
  // The view made by the first constructor (else null).
  TVellomaHtmlView* View() const { return FView; }

 private:
  void LoadIfChanged(const std::string& html);
  std::string BuildHeader() const;
  std::string BuildTabs() const;
  std::string BuildCertificateTab() const;
  std::string BuildHistoryTab();
  std::string BuildDetailRow(const TCheckHistoryRecord& record) const;

  TDetailColors FColors{};  // of the scheme the page was last built with
  TViewHooks FHooks;
  TVellomaHtmlView* FView = nullptr;
  THostManager& FHosts;
  const TSettingsManager& FSettings;
  std::shared_ptr<const THostSnapshot> FSnapshot;
  int32_t FActiveTab = 0;
  std::string FLastHtml;
  std::unique_ptr<TCheckHistoryList> FHistory;
};

}  // namespace lorimand
