// The common file dialogs of the package and backup pages, and the file name
// part of a path as the information row shows it.
#pragma once

#include <string>

#include "platform/ui/window.h"

namespace wizard {

std::string FileNamePart(const std::string& path);
std::string CurrentDirectory();

// Opening a package (*.ppu) from the current directory.
platform::ui::FileDialogSpec PackageDialog();
// Saving a backup (*.bak); an existing file is not asked about.
platform::ui::FileDialogSpec BackupDialog();

}  // namespace wizard
