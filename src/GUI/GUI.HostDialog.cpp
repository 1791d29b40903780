// The host dialog.

#include "GUI/GUI.HostDialog.h"

#include <algorithm>

#include "Core/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

// Builds the one window behind adding, duplicating and editing a host, and turns what the user
// typed into a host record. The constructor lays out a form whose OK button stays disabled until
// the address has text; the load methods fill it from a host, and the read methods hand back the
// entered values. The three functions at the end create the form, show it modally and act on mrOk:
// adding and duplicating pass the values to the manager, while editing checks them, writes them
// into the live host and stores it. The host-list lock covers the field accesses, not the time the
// dialog is open.
TfmHostDialog::TfmHostDialog(TComponent* owner) : TForm(owner) {
  Name = "fmHostDialog";
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetCaption("Add Host");
  SetClientSize(385, 240);
  Position = TPosition::poMainFormCenter;

  leAddress = MakeOwned<TLabeledEdit>(this);
  leAddress->Name = "leAddress";
  leAddress->EditLabel()->SetCaption("Host address");
  leAddress->SetParent(this);
  leAddress->SetBounds(15, 30, 355, 23);
  leAddress->SetTextHint("e.g. example.com or 192.168.1.1");
  leAddress->SetTabStop(true);
  leAddress->OnChange = [this](TObject* s) { leAddressChange(s); };

  leDisplayName = MakeOwned<TLabeledEdit>(this);
  leDisplayName->Name = "leDisplayName";
  leDisplayName->EditLabel()->SetCaption("Display name");
  leDisplayName->SetParent(this);
  leDisplayName->SetBounds(15, 85, 355, 23);
  leDisplayName->SetTextHint("Optional");
  leDisplayName->SetTabStop(true);

  lbPort = MakeOwned<TLabel>(this);
  lbPort->Name = "lbPort";
  lbPort->SetCaption("Port");
  lbPort->SetParent(this);
  lbPort->SetBounds(15, 120, 100, 15);

  sePort = MakeOwned<TSpinEdit>(this);
  sePort->Name = "sePort";
  sePort->SetParent(this);
  sePort->SetBounds(15, 138, 100, 23);
  sePort->SetRange(1, 65535);
  sePort->SetValue(443);
  sePort->SetTabStop(true);

  cbPortPreset = MakeOwned<TComboBox>(this);
  cbPortPreset->Name = "cbPortPreset";
  cbPortPreset->SetStyle(TComboBoxStyle::csDropDownList);
  cbPortPreset->SetParent(this);
  cbPortPreset->SetBounds(130, 138, 240, 23);
  // The order must match PortPresets, because the item index is used to look up the port: index 2,
  // "IMAPS (993)", gives 993.
  cbPortPreset->SetItems({"HTTPS (443)", "SMTPS (465)", "IMAPS (993)", "POP3S (995)", "Alt-HTTPS (8443)",
                          "MQTTS (8883)"});
  cbPortPreset->SetTabStop(true);
  cbPortPreset->OnChange = [this](TObject* s) { cbPortPresetChange(s); };

  pnButtons = MakeOwned<TPanel>(this);
  pnButtons->Name = "pnButtons";
  pnButtons->SetBevelOuter(TBevelCut::bvNone);
  pnButtons->SetHeight(50);
  pnButtons->SetAlign(TAlign::alBottom);
  pnButtons->SetParent(this);

  btCancel = MakeOwned<TButton>(this);
  btCancel->Name = "btCancel";
  btCancel->SetCaption("Cancel");
  btCancel->Cancel = true;
  btCancel->ModalResult = mrCancel;
  btCancel->SetParent(pnButtons);
  btCancel->SetTabStop(true);

  btOK = MakeOwned<TButton>(this);
  btOK->Name = "btOK";
  btOK->SetCaption("Add Host");
  btOK->SetDefault(true);
  btOK->ModalResult = mrOk;
  btOK->SetEnabled(false);
  btOK->SetParent(pnButtons);
  btOK->SetTabStop(true);
  PlaceButtons();
  SetActiveControl(leAddress);
}

void TfmHostDialog::PlaceButtons() {
  // At least 85 x 25, as wide as the caption needs; Cancel 15 px from the right
  // edge, OK 15 px left of it; both centred in the 50 px panel. Designed pixels.
  auto width = [](TButton* b) {
    int w = 0, h = 0;
    b->CalculatePreferredSize(w, h);
    // The preferred size is in the button's current resolution.
    w = ScaleDesigned(w, 96, b->GetPPI());
    return std::max(85, w);
  };
  // The same width as the client width in the constructor; the two change together, or the right
  // margin is no longer 15 px.
  const int panelWidth = 385;
  int cancelWidth = width(btCancel), okWidth = width(btOK);
  // With both buttons at the minimum of 85, Cancel starts at 385 - 15 - 85 = 285 and OK at 285 -
  // 15 - 85 = 185. A wider OK caption moves only the left edge of OK.
  btCancel->SetBounds(panelWidth - 15 - cancelWidth, 12, cancelWidth, 25);
  btOK->SetBounds(panelWidth - 15 - cancelWidth - 15 - okWidth, 12, okWidth, 25);
  btCancel->SetAnchors(akRight | akTop);
  btOK->SetAnchors(akRight | akTop);
}

void TfmHostDialog::SetOkCaption(const std::string& caption) {
  btOK->SetCaption(caption);
  // PlaceButtons works in pixels at 96 PPI, so it runs only before the window handle exists or
  // while the form is at 96 PPI.
  if (!HandleAllocated() || GetPPI() == 96) PlaceButtons();
}

void TfmHostDialog::SelectPortPreset(int32_t port) {
  // Without this, a port that matches no preset, such as 444, would leave the former preset
  // showing beside it.
  cbPortPreset->SetItemIndex(-1);
  for (int i = 0; i < 6; ++i)
    if (PortPresets[i] == port) cbPortPreset->SetItemIndex(i);
}

// The trimmed text decides, so an address of blanks alone keeps OK disabled.
void TfmHostDialog::leAddressChange(TObject*) { btOK->SetEnabled(!ReadAddress().empty()); }

void TfmHostDialog::cbPortPresetChange(TObject*) {
  int index = cbPortPreset->ItemIndex();
  // Index -1 means that no preset is selected; the port then stays as it was typed.
  if (index >= 0 && index < 6) sePort->SetValue(PortPresets[index]);
}

// Reads the host's fields, so the caller holds the host-list lock, as ShowEditHostDialog does.
void TfmHostDialog::LoadForEdit(const THost& host) {
  SetCaption(Translate("Edit Host"));
  SetOkCaption(Translate("Save"));
  leAddress->SetText(host.Address);
  leDisplayName->SetText(host.DisplayName);
  sePort->SetValue(host.Port);
  SelectPortPreset(host.Port);
  btOK->SetEnabled(true);
}

void TfmHostDialog::LoadForDuplicate(const THost& host) {
  SetCaption(Translate("Duplicate Host"));
  SetOkCaption(Translate("Add Host"));
  leAddress->SetText(host.Address);
  leDisplayName->SetText(host.DisplayName);
  sePort->SetValue(host.Port);
  SelectPortPreset(host.Port);
  btOK->SetEnabled(true);
}

// Writes just the three fields the dialog shows and leaves the rest of the host alone. The caller
// holds the host-list lock.
void TfmHostDialog::SaveToHost(THost& host) const {
  host.Address = ReadAddress();
  host.DisplayName = ReadDisplayName();
  host.Port = ReadPort();
}

std::string TfmHostDialog::ReadAddress() const { return std::string(TrimBlanks(leAddress->Text())); }
std::string TfmHostDialog::ReadDisplayName() const { return std::string(TrimBlanks(leDisplayName->Text())); }
int32_t TfmHostDialog::ReadPort() const { return sePort->Value(); }

namespace {

// Frees the dialog in every case.
struct TDialogHolder {
  TfmHostDialog* Dialog;
  explicit TDialogHolder(TComponent* owner) : Dialog(MakeForm<TfmHostDialog>(owner)) {}
  ~TDialogHolder() { Dialog->Free(); }
};

}  // namespace

THost* ShowAddHostDialog(TComponent* owner, THostManager& manager) {
  TDialogHolder d(owner);
  d.Dialog->SetCaption(Translate("Add Host"));
  d.Dialog->SetOkCaption(Translate("Add Host"));
  // Makes the preset list agree with the port the form starts with: 443 selects the first entry.
  d.Dialog->SelectPortPreset(d.Dialog->sePort->Value());
  if (d.Dialog->ShowModal() != mrOk) return nullptr;
  return manager.AddHost(d.Dialog->ReadAddress(), d.Dialog->ReadPort(), d.Dialog->ReadDisplayName());
}

THost* ShowDuplicateHostDialog(TComponent* owner, THostManager& manager, const THost& host) {
  TDialogHolder d(owner);
  {
    // The lock ends with this block, before ShowModal; held longer, it would block other threads
    // for as long as the user types.
    THostListLock lock(manager);
    d.Dialog->LoadForDuplicate(host);
  }
  if (d.Dialog->ShowModal() != mrOk) return nullptr;
  return manager.AddHost(d.Dialog->ReadAddress(), d.Dialog->ReadPort(), d.Dialog->ReadDisplayName());
}

bool ShowEditHostDialog(TComponent* owner, THostManager& manager, THost& host) {
  TDialogHolder d(owner);
  {
    THostListLock lock(manager);
    d.Dialog->LoadForEdit(host);
  }
  if (d.Dialog->ShowModal() != mrOk) return false;
  // The rules of a new host; the host is left as it was when they refuse.
  if (std::string problem =
          NewHostProblem(d.Dialog->ReadAddress(), d.Dialog->ReadPort(), d.Dialog->ReadDisplayName());
      !problem.empty())
    throw ELorimandError(Format(Translate("The host cannot be saved: %s."), problem));
  // Keeps the three fields SaveToHost overwrites, so that they can be put back when storing fails.
  THost before;
  {
    THostListLock lock(manager);
    before.Address = host.Address;
    before.DisplayName = host.DisplayName;
    before.Port = host.Port;
    d.Dialog->SaveToHost(host);
  }
  try {
    manager.UpdateHost(&host);
  } catch (...) {
    // The row was not changed: the host in memory must not claim otherwise.
    THostListLock lock(manager);
    host.Address = before.Address;
    host.DisplayName = before.DisplayName;
    host.Port = before.Port;
    // The failure goes on to the caller, which therefore neither gets true nor refreshes as if the
    // edit had been stored.
    throw;
  }
  return true;
}

}  // namespace lorimand
