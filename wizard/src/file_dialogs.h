// The common file dialogs of the package and backup pages, and the file name
// part of a path as the information row shows it.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/window.h"

namespace wizard {

std::string FileNamePart(const std::string& path);
std::string CurrentDirectory();

// The file list's selected item, selected again; nothing when none is.
std::optional<std::string> TakeSelectedItem(platform::ui::Window& window, int listId);

// Opening a package (*.ppu) from the current directory.
platform::ui::FileDialogSpec PackageDialog();
// Saving a backup (*.bak); an existing file is not asked about.
platform::ui::FileDialogSpec BackupDialog();

}  // namespace wizard
