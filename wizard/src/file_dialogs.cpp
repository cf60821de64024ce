/*
 * Builds the settings of the package-open and backup-save file dialogs on one shared base, and
 * offers small helpers for paths and for the selected list item.
 */
#include "file_dialogs.h"

#include <unistd.h>

#include <climits>

namespace wizard {

namespace {

using platform::ui::FileDialogSpec;

// The common file dialog for a file of one extension (and any file).
FileDialogSpec FileDialog(bool save, const char* extension, const char* description) {
  FileDialogSpec params;
  params.save = save;
  params.defaultExtension = extension;
  params.initialName = std::string("*.") + extension;
  // For "ppu" the filter reads "PPU Files (*.ppu) |*.ppu|All Files (*.*) |*.*||": pairs of label
  // and pattern are separated by bars, and a double bar ends the list.
  params.filter = std::string(description) + " (*." + extension + ") |*." + extension + "|All Files (*.*) |*.*||";
  params.hideReadOnly = true;
  return params;
}

}  // namespace

std::string FileNamePart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX] = {};
  // A failing getcwd, such as for a path longer than PATH_MAX, yields an empty string.
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

std::optional<std::string> TakeSelectedItem(platform::ui::Window& window, int listId) {
  const int item = window.SelectedItem(listId);
  if (item < 0) return std::nullopt;
  window.SelectItem(listId, item);
  return window.ItemText(listId, item);
}

FileDialogSpec PackageDialog() {
  FileDialogSpec params = FileDialog(false, "ppu", "PPU Files");
  params.fileMustExist = true;
  params.startDirectory = CurrentDirectory();
  return params;
}

FileDialogSpec BackupDialog() {
  FileDialogSpec params = FileDialog(true, "bak", "PPU Backup Files");
  params.noOverwritePrompt = true;
  return params;
}

}  // namespace wizard
