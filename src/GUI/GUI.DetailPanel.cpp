/*
 * Builds one HTML page from the shown host's snapshot, its check history and the current colour
 * scheme, and passes it to a view through two hooks. Showing a host, showing no host and switching
 * tabs first change the state (snapshot, active tab, history list), then call BuildPage and hand
 * its text to LoadIfChanged, which compares it with the last page. BuildPage also refreshes the
 * stored colours, which the certificate tab and the history cards read later. Clicks arrive as
 * elements and are resolved by their id attributes. A click on a history row goes round the page
 * text: ToggleDetail edits the loaded document, using the history list that the last build of that
 * tab left behind.
 */
#include "GUI/GUI.DetailPanel.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Core/Common.Lang.h"
#include "Core/Core.CertChecker.h"
#include "Core/Core.Host.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Snapshot.h"
#include "Core/OSUtil.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "Velloma/Html/Velloma.PageText.h"

namespace lorimand {

namespace {

// A translated label, escaped.
std::string Label(std::string_view english) { return EscapeDetailText(Translate(english)); }

// Translates and escapes the label but inserts the value as it is, so each caller must escape the
// value first. The coloured "Valid to" row relies on this to pass a span through.
std::string Row(std::string_view label, const std::string& escapedValue) {
  return "<tr><td class=\"label\">" + Label(label) + "</td><td>" + escapedValue + "</td></tr>";
}

// Every "," followed by a space.
std::string SpacedList(std::string_view list) {
  // "a,b" becomes "a, b", which gives a long list of names places to wrap in its narrow cell.
  std::string out;
  for (char c : list) {
    out += c;
    if (c == ',') out += ' ';
  }
  return out;
}

// A whole decimal number and nothing else, within 32 bits.
bool ParseIndex(std::string_view text, int32_t& value) {
  // from_chars stops at the first character that is not a digit, so the end check is what refuses
  // "12x"; a number too large for 32 bits comes back as an error. A leading minus is accepted, so
  // "-1" parses and the range check in ToggleDetail has to turn it away.
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string EscapeDetailText(std::string_view text) { return PageText(text); }

std::string DetailRgbToHex(uint32_t rgb) {
  // Exactly "#", six digits and the terminating zero. The masks keep each channel to two digits,
  // so anything above the low 24 bits is dropped and cannot overrun the buffer.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return buffer;
}

uint32_t RgbOfColor(TColor color) {
  // Swaps the outer bytes: pure red is 0x0000FF in the platform's order and 0xFF0000 in the
  // page's.
  return static_cast<uint32_t>(ColorRed(color)) << 16 | static_cast<uint32_t>(ColorGreen(color)) << 8 | ColorBlue(color);
}

std::string DetailColorToHex(TColor color) { return DetailRgbToHex(RgbOfColor(color)); }

std::string FormatDetailDate(TDateTime value) {
  TDateParts parts;
  const std::string day = FormatDayMonthYear(value);
  // Both the day text and the decoded time must be available, otherwise the whole result is empty
  // rather than half a date.
  if (day.empty() || !TryDecodeDateTime(value, parts)) return {};
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(parts.Hour), static_cast<int>(parts.Minute));
  return day + " " + time;
}

TDetailColors DetailColors(const TGraphColorScheme& scheme) {
  const uint32_t bg = scheme.Background & 0xFFFFFF;
  const uint32_t r = (bg >> 16) & 0xFF, g = (bg >> 8) & 0xFF, b = bg & 0xFF;
  // The average is a whole-number division, so 0x808080 (128) counts as light and 0x7F7F7F (127)
  // as dark.
  const bool light = (r + g + b) / 3 > 127;
  // Each channel is raised by 20 and capped at 255 before it is shifted; without the cap a bright
  // channel would carry into its neighbour. 0x1E1E1E becomes 0x323232, and a channel of 250
  // becomes 255.
  const uint32_t lifted = std::min(255u, r + 20) << 16 | std::min(255u, g + 20) << 8 | std::min(255u, b + 20);
  // The light palette's hover and card colours are near white. A scheme whose text
  // is light on a mid background (Citrus: white on #808080) would draw that text
  // almost unseen on them, so such a scheme takes the lifted background there.
  const uint32_t t = scheme.TextColor;
  // The same threshold as for the background. White text on 0x808080 makes both tests true, so
  // Hover and Card become 0x949494 instead of the near-white values.
  const bool lightText = (((t >> 16) & 0xFF) + ((t >> 8) & 0xFF) + (t & 0xFF)) / 3 > 127;
  TDetailColors c{};
  c.Background = bg;
  c.Border = scheme.Border & 0xFFFFFF;
  c.Hover = light && !lightText ? 0xF5F5F5 : lifted;
  c.Card = light && !lightText ? 0xF5F7FA : lifted;
  // The palette's own colours, then each made readable on what it is drawn on.
  const uint32_t muted = light ? 0x555555 : 0x999999, accent = light ? 0x0078D4 : 0x4FC1FF,
                 section = light ? 0x000080 : 0x569CD6, error = 0xEF4444;
  // Hover and Card must be final before this point, because the text colours below are fitted to
  // them. A text that is drawn on two backgrounds gets one result for each; a new text and
  // background pair in the style sheet needs its own entry here.
  c.Text = ReadableTextColor(scheme.TextColor, bg);
  c.TextOnHover = ReadableTextColor(scheme.TextColor, c.Hover);
  c.TextOnCard = ReadableTextColor(scheme.TextColor, c.Card);
  c.Muted = ReadableTextColor(muted, bg);
  c.MutedOnHover = ReadableTextColor(muted, c.Hover);
  c.Accent = ReadableTextColor(accent, bg);
  c.AccentOnHover = ReadableTextColor(accent, c.Hover);
  c.Section = ReadableTextColor(section, bg);
  c.Error = ReadableTextColor(error, bg);
  c.ErrorOnCard = ReadableTextColor(error, c.Card);
  c.ExpiryNear = ReadableTextColor(0xE75329, bg);
  c.ExpirySoon = ReadableTextColor(0xFFC61A, bg);
  return c;
}

std::string BuildDetailCss(const TGraphColorScheme& scheme) {
  const TDetailColors c = DetailColors(scheme);
  const auto hex = DetailRgbToHex;
  // ".tab:hover" and ".tab.active" weigh the same in CSS, so the later hover rule would grey the
  // active tab; the heavier ".tab.active:hover" brings the accent back. Date cells set their own
  // colour and so do not inherit the row's hover colour, hence their separate hover rule. As the
  // colours are part of the page text, a changed scheme also makes LoadIfChanged load the page
  // again.
  return "body { font-family: system-ui, sans-serif; font-size: 14px; margin: 0; padding: 0; background: " +
         hex(c.Background) + "; color: " + hex(c.Text) +
         "; }.header { padding: 6px 8px; display: flex; align-items: center; gap: 6px; border-bottom: 1px solid " +
         hex(c.Border) +
         "; }.dot { width: 10px; height: 10px; border-radius: 50%; display: inline-block; vertical-align: middle; "
         "}.hostname { font-weight: bold; vertical-align: middle; }.grade { border-radius: 4px; padding: 2px 8px; "
         "color: white; font-weight: bold; font-size: 14px; }.explanation { color: " +
         hex(c.Muted) + "; font-size: 11px; margin-left: auto; }.tabs { display: flex; border-bottom: 1px solid " +
         hex(c.Border) + "; }.tab { padding: 6px 16px; cursor: pointer; color: " + hex(c.Muted) +
         "; }.tab.active { border-bottom: 2px solid " + hex(c.Accent) + "; color: " + hex(c.Accent) +
         "; font-weight: bold; }.tab:hover { background: " + hex(c.Hover) + "; color: " + hex(c.MutedOnHover) +
         "; }.tab.active:hover { color: " + hex(c.AccentOnHover) +
         "; }.fields { width: 100%; border-collapse: collapse; margin-top: 4px; font-size: 13px; }.fields td { "
         "padding: 3px 8px; vertical-align: top; }.fields td.label { font-weight: bold; width: 120px; "
         "}.section-head { font-weight: bold; color: " +
         hex(c.Section) + "; padding: 10px 8px 4px 8px; }.error-head { font-weight: bold; color: " + hex(c.Error) +
         "; padding: 10px 8px 4px 8px; }.error-text { color: " + hex(c.Error) +
         "; padding: 2px 8px; }.history { width: 100%; border-collapse: collapse; "
         "margin-top: 4px; font-size: 13px; }.history th { padding: 4px 8px; text-align: left; font-weight: bold; "
         "border-bottom: 1px solid " +
         hex(c.Border) + "; }.history td { padding: 3px 8px; vertical-align: top; }.history tr:hover { background: " +
         hex(c.Hover) + "; color: " + hex(c.TextOnHover) +
         "; }.grade-cell { white-space: nowrap; }.date-cell { color: " + hex(c.Muted) +
         "; }.history tr:hover .date-cell { color: " + hex(c.MutedOnHover) +
         "; }.no-host { text-align: center; padding: 40px 20px; color: " + hex(c.Muted) +
         "; }.detail-card { border: 1px solid " + hex(c.Border) + "; border-radius: 6px; background: " + hex(c.Card) +
         "; color: " + hex(c.TextOnCard) +
         "; padding: 6px 10px; margin: 4px 8px 4px 28px; position: relative; }.detail-card .fields td.label { width: "
         "100px; }";
}

// ---------------------------------------------------------------------------
// TDetailPanelHelper

TDetailPanelHelper::TDetailPanelHelper(TViewHooks hooks, THostManager& hosts, const TSettingsManager& settings)
    : FHooks(std::move(hooks)), FHosts(hosts), FSettings(settings) {
  // FView stays null with this constructor, so BuildPage sets no view colour and the page travels
  // through the given hooks alone.
  ShowNoHost();
}

TDetailPanelHelper::TDetailPanelHelper(TWinControl* parentPanel, THostManager& hosts, const TSettingsManager& settings)
    : FHosts(hosts), FSettings(settings) {
  // The panel owns the view; this helper only talks to it.
  FView = MakeOwned<TVellomaHtmlView>(parentPanel);
  FView->Name = "hvDetail";
  FView->SetBorderStyle(TBorderStyle::bsNone);
  FView->SetAlign(TAlign::alClient);
  FView->SetColor(clWhite);
  FView->SetParent(parentPanel);
  FView->SetOnElementClick([this](TObject* sender, TVellomaElement* element) { return ElementClick(sender, element); });
  TVellomaHtmlView* view = FView;
  // Both hooks must be in place before ShowNoHost below: LoadIfChanged records a page as the last
  // one even when there is no hook to load it, and the same page would then be skipped later. They
  // hold the view pointer itself and do not go through this helper.
  FHooks.LoadHtml = [view](const std::string& html) { view->LoadHtml(html, ""); };
  FHooks.Document = [view] { return view->Document(); };
  ShowNoHost();
}

// The view belongs to the panel and may already be gone: not touched here.
TDetailPanelHelper::~TDetailPanelHelper() = default;

void TDetailPanelHelper::ShowSnapshot(std::shared_ptr<const THostSnapshot> snapshot) {
  if (!snapshot) {
    ShowNoHost();
    return;
  }
  FSnapshot = std::move(snapshot);
  // The records belong to the host shown before. BuildPage reads them anew when the history tab is
  // active; on the certificate tab the list stays null.
  FHistory.reset();
  LoadIfChanged(BuildPage());
}

void TDetailPanelHelper::ShowSnapshot(const THostSnapshot* snapshot) {
  // The copy gets its own shared ownership, so the caller may free or change its snapshot as soon
  // as this returns.
  ShowSnapshot(snapshot ? std::make_shared<const THostSnapshot>(*snapshot) : nullptr);
}

void TDetailPanelHelper::ShowNoHost() {
  FSnapshot.reset();
  FActiveTab = 0;
  FHistory.reset();
  LoadIfChanged(BuildPage());
}

// The loaded page, FLastHtml and FHistory stay, so history rows can still be opened and closed. A
// switch to the other tab, however, builds the page again and then shows that no host is selected.
void TDetailPanelHelper::ReleaseSnapshot() { FSnapshot.reset(); }

void TDetailPanelHelper::LoadIfChanged(const std::string& html) {
  // Detail rows opened by ToggleDetail are not part of FLastHtml. An equal page therefore leaves
  // them open, while a different one replaces the document and they are gone.
  if (html == FLastHtml) return;
  FLastHtml = html;
  if (FHooks.LoadHtml) FHooks.LoadHtml(html);
}

std::string TDetailPanelHelper::BuildPage() {
  // Read at every build, so a changed scheme setting takes effect the next time a page is built.
  const TGraphColorScheme scheme = CurrentColorScheme(FSettings, OSUtilInstance());
  if (FView) {
    const uint32_t bg = scheme.Background;  // 0xRRGGBB; the view takes red in the lowest byte
    FView->SetColor(RGBColor(static_cast<uint8_t>(bg >> 16), static_cast<uint8_t>(bg >> 8), static_cast<uint8_t>(bg)));
  }
  // Must come before the tabs are built: the certificate tab takes its expiry colours from here,
  // and BuildDetailRow uses the same colours for cards opened later.
  FColors = DetailColors(scheme);
  const std::string css = BuildDetailCss(scheme);
  // This return also guards BuildHeader and BuildCertificateTab, which dereference the snapshot
  // without a check.
  if (!FSnapshot)
    return "<html><head><style>" + css + "</style></head><body><div class=\"no-host\">" + Label("No host selected") +
           "</div></body></html>";
  const std::string content = FActiveTab == 1 ? BuildHistoryTab() : BuildCertificateTab();
  return "<html><head><style>" + css + "</style></head><body>" + BuildHeader() + BuildTabs() + content +
         "</body></html>";
}

std::string TDetailPanelHelper::BuildHeader() const {
  const THostSnapshot& s = *FSnapshot;
  std::string name = EscapeDetailText(s.GetDisplayName());
  // The host and port are added in brackets only when the snapshot has both a display name of its
  // own and an address.
  if (!s.DisplayName.empty() && !s.Address.empty()) name += " (" + EscapeDetailText(s.GetHostAndPort()) + ")";
  std::string header = "<div class=\"header\"><span class=\"hostname\"><span class=\"dot\" style=\"background: " +
                       DetailColorToHex(CertStatusToColor(s.Status)) + ";\"></span> " + name + "</span>";
  // An ungraded host gets neither the badge nor the explanation; the dot before the name still
  // shows its status.
  if (s.Grade != NoGrade) {
    // GetGradeExplanation wants certificate info, which a snapshot is not, so a reset record is
    // filled with the fields copied below. If the explanation comes to depend on another field,
    // that field must be copied here too, or it keeps its reset value.
    TCertificateInfo info;
    ResetCertificateInfo(info);
    info.TLSVersion = s.TLSVersion;
    info.IsSelfSigned = s.IsSelfSigned;
    info.KeyAlgorithm = s.KeyAlgorithm;
    info.KeySize = s.KeySize;
    info.SignatureAlgorithm = s.SignatureAlgorithm;
    // Converted to 0xRRGGBB first, because both the hex text and the choice of a text colour work
    // on that order. The inline text colour overrides the white of the ".grade" rule.
    const uint32_t badge = RgbOfColor(GradeToColor(s.Grade));
    header += "<span class=\"grade\" style=\"background: " + DetailRgbToHex(badge) + "; color: " +
              DetailRgbToHex(BadgeTextColor(badge)) + ";\">" +
              EscapeDetailText(std::string(1, s.Grade)) + "</span><span class=\"explanation\">" +
              EscapeDetailText(GetGradeExplanation(s.Grade, info, s.Status, s.DaysLeft())) + "</span>";
  }
  return header + "</div>";
}

std::string TDetailPanelHelper::BuildTabs() const {
  // The ids "tab-cert" and "tab-history" written here are the ones ElementClick compares with;
  // change them together.
  const char* cert = FActiveTab == 0 ? "tab active" : "tab";
  const char* history = FActiveTab == 1 ? "tab active" : "tab";
  return std::string("<div class=\"tabs\"><div id=\"tab-cert\" class=\"") + cert + "\">" + Label("Certificate") +
         "</div><div id=\"tab-history\" class=\"" + history + "\">" + Label("History") + "</div></div>";
}

std::string TDetailPanelHelper::BuildCertificateTab() const {
  const THostSnapshot& s = *FSnapshot;
  std::string out = "<div class=\"section-head\">" + Label("Certificate") + "</div><table class=\"fields\">";
  // A row appears only when its field has a value (for dates, not zero), so a host that was never
  // reached may show an empty table with the error below it.
  if (!s.SubjectCN.empty()) out += Row("Subject", EscapeDetailText(s.SubjectCN));
  if (!s.Issuer.empty()) out += Row("Issuer", EscapeDetailText(s.Issuer));
  if (!s.SANs.empty()) out += Row("SANs", EscapeDetailText(SpacedList(s.SANs)));
  if (!s.SerialNumber.empty()) out += Row("Serial", EscapeDetailText(s.SerialNumber));
  if (s.NotBefore != 0) out += Row("Valid from", EscapeDetailText(FormatDetailDate(s.NotBefore)));
  if (s.NotAfter != 0) {
    const int32_t days = s.DaysLeft();
    // Escaped before the colour span is put round it; escaping afterwards would show the span's
    // markup as text.
    const std::string value = EscapeDetailText(FormatDetailDate(s.NotAfter) + " (" + DaysLeftToText(days) + ")");
    // Up to 7 days, or already past, takes ExpiryNear; 8 to 30 takes ExpirySoon; from 31 on colour
    // stays empty and the row is written without a span.
    const bool urgent = days < 0 || days <= 7, soon = !urgent && days <= 30;
    const std::string colour = urgent ? DetailRgbToHex(FColors.ExpiryNear) : soon ? DetailRgbToHex(FColors.ExpirySoon) : "";
    out += !colour.empty() ? Row("Valid to", "<span style=\"color: " + colour + ";\">" + value + "</span>")
                           : Row("Valid to", value);
  }
  if (!s.Fingerprint.empty()) out += Row("Fingerprint", EscapeDetailText(s.Fingerprint));
  // In English, "RSA" with a KeySize of 2048 reads "RSA 2048 bit".
  if (!s.KeyAlgorithm.empty())
    out += Row("Key", EscapeDetailText(s.KeyAlgorithm + " " + Format(Translate("%d bit"), s.KeySize)));
  if (!s.TLSVersion.empty()) out += Row("TLS version", EscapeDetailText(s.TLSVersion));
  if (!s.CipherSuite.empty()) out += Row("Cipher", EscapeDetailText(s.CipherSuite));
  out += "</table>";
  if (!s.Chain.empty()) {
    // The chain from its root end to the leaf.
    std::string line;
    // Walks the list backwards: entries stored as leaf, intermediate, root are written as root,
    // intermediate, leaf, with a separator between them. The finished line is escaped as a whole
    // afterwards.
    for (auto it = s.Chain.rbegin(); it != s.Chain.rend(); ++it) {
      if (!line.empty()) line += " \xE2\x96\xB6 ";
      line += it->Subject;
    }
    out += "<div class=\"section-head\">" + Label("Certificate Chain") + "</div><div style=\"padding: 2px 8px;\">" +
           EscapeDetailText(line) + "</div>";
  }
  if (!s.ErrorMessage.empty())
    out += "<div class=\"error-head\">" + Label("Error") + "</div><div class=\"error-text\">" +
           EscapeDetailText(Translate(s.ErrorMessage)) + "</div>";
  return out;
}

std::string TDetailPanelHelper::BuildHistoryTab() {
  if (!FSnapshot) return {};
  // Kept after the page is built, because the row numbers in the page are positions in this very
  // list and ToggleDetail looks the record up by them.
  FHistory = std::make_unique<TCheckHistoryList>(FHosts.GetHistory(FSnapshot->ID));
  if (FHistory->empty()) return "<div class=\"no-host\">" + Label("No history available") + "</div>";
  std::string out = "<table class=\"history\"><tr><th>" + Label("Grade") + "</th><th>" + Label("Status") +
                    "</th><th>" + Label("Subject") + "</th><th>" + Label("First seen") + "</th><th>" +
                    Label("Last seen") + "</th><th>" + Label("Checks") + "</th></tr>";
  // A rough 400 bytes a row to avoid repeated growth; longer rows are still fine, as the string
  // grows when needed.
  out.reserve(FHistory->size() * 400);
  for (size_t n = 0; n < FHistory->size(); ++n) {
    const TCheckHistoryRecord& r = (*FHistory)[n];
    const std::string grade = r.Grade == NoGrade ? std::string() : std::string(1, r.Grade);
    // The error text takes the place of the status only when the check got no grade; a graded
    // record with an error message shows its status here and the message in its detail card.
    const std::string status =
        r.Grade == NoGrade && !r.ErrorMessage.empty() ? Translate(r.ErrorMessage) : CertStatusToText(r.Status);
    // The number in the id is the record's index from 0, which ElementClick parses back. The
    // last-seen cell stays blank when it equals the first-seen time, so a single sighting does not
    // show the same date twice.
    out += "<tr id=\"hist-" + std::to_string(n) +
           "\" style=\"cursor: pointer;\"><td class=\"grade-cell\"><span class=\"dot\" style=\"background: " +
           DetailColorToHex(GradeToColor(r.Grade)) + ";\"></span> " + EscapeDetailText(grade) + "</td><td>" +
           EscapeDetailText(status) + "</td><td>" + EscapeDetailText(r.SubjectCN) + "</td><td class=\"date-cell\">" +
           EscapeDetailText(FormatDetailDate(r.FirstSeen)) + "</td><td class=\"date-cell\">" +
           (r.LastSeen != r.FirstSeen ? EscapeDetailText(FormatDetailDate(r.LastSeen)) : std::string()) +
           "</td><td style=\"text-align: right;\">" + std::to_string(r.CheckCount) + "</td></tr>";
  }
  return out + "</table>";
}

std::string TDetailPanelHelper::BuildDetailRow(const TCheckHistoryRecord& r) const {
  // Returns just the cell, since ToggleDetail creates the surrounding row with its id. The colspan
  // must match the six columns of the history table's header.
  std::string out = "<td colspan=\"6\"><div class=\"detail-card\"><table class=\"fields\">";
  if (!r.Issuer.empty()) out += Row("Issuer", EscapeDetailText(r.Issuer));
  if (!r.SANs.empty()) out += Row("SANs", EscapeDetailText(SpacedList(r.SANs)));
  if (!r.SerialNumber.empty()) out += Row("Serial", EscapeDetailText(r.SerialNumber));
  if (r.NotBefore != 0) out += Row("Valid from", EscapeDetailText(FormatDetailDate(r.NotBefore)));
  if (r.NotAfter != 0) out += Row("Valid to", EscapeDetailText(FormatDetailDate(r.NotAfter)));
  if (!r.Fingerprint.empty()) out += Row("Fingerprint", EscapeDetailText(r.Fingerprint));
  if (!r.KeyAlgorithm.empty())
    out += Row("Key", EscapeDetailText(r.KeyAlgorithm + " " + Format(Translate("%d bit"), r.KeySize)));
  if (!r.SignatureAlgorithm.empty()) out += Row("Signature", EscapeDetailText(r.SignatureAlgorithm));
  if (!r.TLSVersion.empty()) out += Row("TLS version", EscapeDetailText(r.TLSVersion));
  if (!r.CipherSuite.empty()) out += Row("Cipher", EscapeDetailText(r.CipherSuite));
  if (r.IsSelfSigned) out += "<tr><td class=\"label\">" + Label("Self-signed") + "</td><td>" + Label("Yes") + "</td></tr>";
  // Coloured on the cells themselves with the error colour fitted to the card's background, not
  // the one for the page.
  if (!r.ErrorMessage.empty())
    out += "<tr><td class=\"label\" style=\"color: " + DetailRgbToHex(FColors.ErrorOnCard) + ";\">" +
           Label("Error") + "</td><td style=\"color: " + DetailRgbToHex(FColors.ErrorOnCard) + ";\">" +
           EscapeDetailText(Translate(r.ErrorMessage)) + "</td></tr>";
  return out + "</table></div></td>";
}

bool TDetailPanelHelper::ElementClick(TObject*, TVellomaElement* element) {
  if (!element) return false;
  // The nearest identifier up the tree.
  std::string id;
  // Stops at the first element with a non-empty id, so a click on a cell or dot finds its history
  // row, and a click anywhere inside an open card finds the detail row and closes it.
  for (const TVellomaElement* e = element; e && id.empty(); e = e->Parent()) id = e->GetAttribute("id", "");
  auto showTab = [this](int32_t tab) {
    // A click on the tab already active builds nothing but still counts as handled. The tab number
    // must change before BuildPage, which picks the content by it.
    if (FActiveTab != tab) {
      FActiveTab = tab;
      LoadIfChanged(BuildPage());
    }
    return true;
  };
  if (id == "tab-cert") return showTab(0);
  if (id == "tab-history") return showTab(1);
  int32_t n = 0;
  const std::string_view view(id);
  // The size test demands at least one character after the prefix: "detail-12" gives 12, while
  // "detail-" alone is not handled.
  if (view.size() > 7 && view.starts_with("detail-")) {
    if (!ParseIndex(view.substr(7), n)) return false;
  } else if (view.size() > 5 && view.starts_with("hist-")) {
    if (!ParseIndex(view.substr(5), n)) return false;
  } else {
    return false;
  }
  // The click counts as handled even when ToggleDetail finds nothing to open.
  ToggleDetail(n);
  return true;
}

void TDetailPanelHelper::ToggleDetail(int32_t n) {
  // Asked for at each call and not stored, since every loaded page is a new document.
  TVellomaDocument* doc = FHooks.Document ? FHooks.Document() : nullptr;
  if (!doc) return;
  const std::string detailId = "detail-" + std::to_string(n);
  // Whether a row is open is recorded nowhere but in the document: an element with this id means
  // open. Testing it before the history list lets an open row be closed even when that list is
  // gone.
  if (TVellomaElement* open = doc->GetElementById(detailId)) {
    doc->RemoveElement(open);
    return;
  }
  // The sign is tested before the cast, which would turn a negative number into a huge index.
  if (!FHistory || n < 0 || static_cast<size_t>(n) >= FHistory->size()) return;
  TVellomaElement* row = doc->GetElementById("hist-" + std::to_string(n));
  if (!row || !row->Parent()) return;
  const std::string html = BuildDetailRow((*FHistory)[static_cast<size_t>(n)]);
  TVellomaElement* detail = doc->CreateElement("tr", TVellomaAttributeMap{{"id", detailId}});
  if (!detail) return;
  TVellomaElement* parent = row->Parent();
  const auto& siblings = parent->Children();
  const size_t at = row->IndexInParent();
  // The row after the history row, or null when that row is the last. With the table header at
  // index 0 and no details open, record 0 is at 1 and its detail goes before the element at 2.
  TVellomaElement* next = at + 1 < siblings.size() ? siblings[at + 1] : nullptr;
  if (!parent->InsertChildBefore(detail, next)) {
    // The new element already carries the detail id, and the lookup above takes a found id for an
    // open row, so it must not stay registered without a place in the tree.
    doc->UnregisterElement(detail);
    return;
  }
  doc->SetInnerHtml(detail, html);
}

}  // namespace lorimand
