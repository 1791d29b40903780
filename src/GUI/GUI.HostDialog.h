#pragma once
// The host dialog: one modal window for adding a host, duplicating a host into a
// new one and editing a host. It asks for the address, an optional display name
// and the port, with a list of common TLS ports to pick from.

#include <cstdint>
#include <string>

#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"

namespace lorimand {

class THost;
class THostManager;

class TfmHostDialog : public TForm {
 public:
  // The ports of cbPortPreset, in combo order.
  static constexpr int32_t PortPresets[6] = {443, 465, 993, 995, 8443, 8883};

  explicit TfmHostDialog(TComponent* owner);

  TLabeledEdit* leAddress;
  TLabeledEdit* leDisplayName;
  TLabel* lbPort;
  TSpinEdit* sePort;
  TComboBox* cbPortPreset;
  TPanel* pnButtons;
  TButton* btOK;
  TButton* btCancel;

  // Clears the preset selection, then selects the preset of the port when there is one.
  void SelectPortPreset(int32_t port);
  void LoadForEdit(const THost& host);
  void LoadForDuplicate(const THost& host);
  void SaveToHost(THost& host) const;
  // The texts trimmed of spaces and control characters at both ends.
  std::string ReadAddress() const;
  std::string ReadDisplayName() const;
  int32_t ReadPort() const;
  // The OK button's caption; it is sized to the caption and kept 15 px left of Cancel.
  void SetOkCaption(const std::string& caption);

 private:
  void leAddressChange(TObject* sender);
  void cbPortPresetChange(TObject* sender);
  void PlaceButtons();
};

// Each shows a new dialog owned by `owner` modally and frees it in every case.
// The new host (owned by the manager), or null when the user cancelled.
THost* ShowAddHostDialog(TComponent* owner, THostManager& manager);
THost* ShowDuplicateHostDialog(TComponent* owner, THostManager& manager, const THost& host);
// True when the host was changed (written under the host-list lock and stored).
bool ShowEditHostDialog(TComponent* owner, THostManager& manager, THost& host);

}  // namespace lorimand
