#pragma once
// The About window: product name, version, copyright, the application image, a
// feedback note and the maker's web address.

#include <string>

#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"

namespace lorimand {

// The maker's web address (also the online help).
inline constexpr const char* MakerWebsite = "https://www.vantorel.com/lorimand";

// "ProductVersion" of the executable's version resource; empty when there is none.
std::string GetProductVersion();

class TfmAbout : public TForm {
 public:
  explicit TfmAbout(TComponent* owner);
  TPaintBox* pbLogo;
  TLabel *lbAppName, *lbVersion, *lbCopyright, *lbFeedback, *lbWebsite;
  TButton* btOK;

 private:
  void pbLogoPaint(TObject* sender);
  void lbWebsiteClick(TObject* sender);
};

// Draws the application image stretched into a bitmap of the given size, from the
// PNG images the build renders from its SVG document.
std::unique_ptr<class TBGRABitmap> DrawApplicationImage(int width, int height);

}  // namespace lorimand
