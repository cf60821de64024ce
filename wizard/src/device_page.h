// The device page: the list of terminals the device library finds, and what
// the wizard learns when the user selects one.
#pragma once

#include <optional>
#include <vector>

#include "session/terminal_reader.h"
#include "wizard_host.h"

namespace wizard {

class DevicePageController {
 public:
  DevicePageController(WizardHost& host, WizardSession& session) : host_(host), session_(session) {}

  // The list's columns and first filling, when the dialog opens.
  void CreateList();
  void FillList();
  // After a device change: the list refilled; a selected terminal that is
  // gone leaves nothing behind on the page.
  void Refill();
  void Show();
  void OnListItemChanged(bool selectedNow);
  bool SelectedTerminalListed() const;
  // The selected terminal's product information after a run, as it is listed now.
  void RefreshProductRow();

 private:
  void SelectTerminal(int index, bool selectedNow);
  void ClearSelection();
  // The listed terminal behind a row of the device list, as it was listed
  // (the list's texts are for the user; the page keeps its own record).
  std::optional<session::ListedTerminal> ListedTerminalOfRow(int row) const;

  WizardHost& host_;
  WizardSession& session_;
  std::vector<session::ListedTerminal> listedTerminals_;  // the rows of the device list, in order
};

}  // namespace wizard
