// The About window.

#include "GUI/GUI.AboutForm.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/Common.Lang.h"
#include "Core/OSUtil.h"
#include "Forms/Forms.Bitmap.h"
#include "GUI/Common.ColorSchemes.h"

namespace lorimand {

std::string GetProductVersion() {
  wchar_t path[MAX_PATH + 1] = {};
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return {};
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return {};
  std::vector<uint8_t> data(size);
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return {};
  struct TTranslation {
    WORD Language, CodePage;
  };
  TTranslation* translations = nullptr;
  UINT length = 0;
  std::wstring block = L"\\StringFileInfo\\040904B0\\ProductVersion";
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) &&
      length >= sizeof(TTranslation)) {
    wchar_t buf[64];
    swprintf(buf, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translations[0].Language,
             translations[0].CodePage);
    block = buf;
  }
  wchar_t* text = nullptr;
  if (!VerQueryValueW(data.data(), block.c_str(), reinterpret_cast<void**>(&text), &length) || !text) return {};
  return WideToUtf8(std::wstring_view(text, length > 0 ? length - 1 : 0));
}

std::unique_ptr<TBGRABitmap> DrawApplicationImage(int width, int height) {
  // The nearest size at or above the wanted one of those the build rendered from the
  // MAIN_ICON document (whose gradient face the program's own flat SVG drawing does
  // not paint), resampled on the CPU: no drawing surface is needed, which keeps the
  // first paint of the main window (its notification-area icon) free of the drawing
  // platform's start-up.
  const int wanted = std::max(width, height);
  for (int size : {16, 20, 24, 32, 48, 64, 96, 128}) {
    if (size < wanted && size != 128) continue;
    try {
      auto image = TBGRABitmap::FromResource("APP_IMAGE_" + std::to_string(size));
      if (image->Width() == width && image->Height() == height) return image;
      return image->Resample(width, height, TResampleFilter::HighQuality);
    } catch (const std::exception&) {
      break;  // no image: an empty picture rather than a failure
    }
  }
  return std::make_unique<TBGRABitmap>(width, height);
}

TfmAbout::TfmAbout(TComponent* owner) : TForm(owner) {
  Name = "fmAbout";
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderWidth(15);
  SetClientSize(450, 220);
  Position = TPosition::poMainFormCenter;

  pbLogo = MakeOwned<TPaintBox>(this);
  pbLogo->Name = "pbLogo";
  pbLogo->SetParent(this);
  pbLogo->SetBounds(15, 15, 64, 64);
  pbLogo->OnPaint = [this](TObject* s) { pbLogoPaint(s); };

  auto label = [this](const char* name, int x, int y) {
    auto* l = MakeOwned<TLabel>(this);
    l->Name = name;
    l->SetParent(this);
    l->SetLeft(x);
    l->SetTop(y);
    l->SetAutoSize(true);
    return l;
  };
  lbAppName = label("lbAppName", 96, 15);
  lbAppName->Font().SetStyle(fsBold);
  lbVersion = label("lbVersion", 96, 40);
  lbCopyright = label("lbCopyright", 96, 64);
  lbFeedback = MakeOwned<TLabel>(this);
  lbFeedback->Name = "lbFeedback";
  lbFeedback->SetParent(this);
  lbFeedback->SetWordWrap(true);
  lbFeedback->SetBounds(15, 100, 417, 54);
  lbFeedback->SetCaption(
      "\xF0\x9F\x92\xAC Questions? \xF0\x9F\x92\xA1 Ideas? \xF0\x9F\x90\x9B Bugs? Your feedback shapes this app "
      "\xE2\x80\x94 we read every message and love hearing from you.");
  lbWebsite = label("lbWebsite", 15, 182);
  lbWebsite->SetAnchors(akLeft | akBottom);
  lbWebsite->Font().SetStyle(fsBold | fsUnderline);
  // The link's blue, made readable on the window's face (dark in dark mode).
  lbWebsite->Font().SetColor(ReadableTextColorRef(RGB(0x00, 0x66, 0xCC), lbWebsite->EffectiveColor()));
  lbWebsite->SetCursor(TCursor::crHandPoint);
  lbWebsite->OnClick = [this](TObject* s) { lbWebsiteClick(s); };

  btOK = MakeOwned<TButton>(this);
  btOK->Name = "btOK";
  btOK->SetCaption("OK");
  btOK->SetParent(this);
  btOK->SetBounds(352, 175, 80, 30);
  btOK->SetAnchors(akRight | akBottom);
  btOK->SetDefault(true);
  btOK->Cancel = true;
  btOK->ModalResult = mrOk;
  btOK->SetTabStop(true);

  // FormCreate.
  SetCaption(Translate("About") + " Vantorel Lorimand");
  lbAppName->SetCaption("Vantorel Lorimand");
  lbVersion->SetCaption(Translate("Version") + " " + GetProductVersion());
  std::string buildDate = __DATE__;  // "Mmm dd yyyy"
  lbCopyright->SetCaption("\xC2\xA9 " + buildDate.substr(buildDate.size() - 4) + " Vantorel");
  lbWebsite->SetCaption(MakerWebsite);
}

void TfmAbout::pbLogoPaint(TObject*) {
  // Drawn at the box's device-pixel size, so it stays sharp at any scaling.
  int w = pbLogo->Width(), h = pbLogo->Height();
  auto bitmap = DrawApplicationImage(w, h);
  TCanvas& canvas = pbLogo->Canvas();
  canvas.Brush.Color = pbLogo->EffectiveColor();
  canvas.FillRect(pbLogo->ClientRect());
  bitmap->DrawTo(canvas.Handle(), 0, 0);
}

void TfmAbout::lbWebsiteClick(TObject*) { OSUtilInstance().ShellOpen(MakerWebsite); }

}  // namespace lorimand
