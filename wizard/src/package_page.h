// The package page: choosing the package, the names configured beside the
// program, and Next: the package opened, checked against the terminal's
// product and its first entry's versions read.
#pragma once

#include <string>

#include "config_file.h"
#include "wizard_host.h"

namespace wizard {

class PackagePageController {
 public:
  PackagePageController(WizardHost& host, WizardSession& session) : host_(host), session_(session) {}

  // When the dialog opens: an empty list and the configured names read.
  void Init();
  void Show();
  void OnSearch();
  void OnListChanged();
  void Next();

  const std::string& path() const { return path_; }
  const ConfiguredNames& configuredNames() const { return configuredNames_; }

 private:
  void ReadConfiguration();
  void ApplyModelRule();
  void ReadFirstEntryVersions();

  WizardHost& host_;
  WizardSession& session_;
  std::string path_;
  ConfiguredNames configuredNames_{};
};

}  // namespace wizard
