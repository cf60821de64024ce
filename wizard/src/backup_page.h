// The backup page: whether the terminal can send its firmware back, the
// backup file it is written to, and Next on to the run.
#pragma once

#include <string>

#include "wizard_host.h"

namespace wizard {

class BackupPageController {
 public:
  BackupPageController(WizardHost& host, WizardSession& session) : host_(host), session_(session) {}

  void Init() { path_.clear(); }
  void Show();
  // The backup choice before a further entry of the package: Next then goes
  // on to the run of the entry under the cursor rather than reopening the package.
  void ShowForNextEntry();
  void OnSearch();
  void OnListChanged();
  void OnCheck();
  void Next();

  const std::string& path() const { return path_; }

 private:
  WizardHost& host_;
  WizardSession& session_;
  std::string path_;
};

}  // namespace wizard
