// The program's resources: dialog templates 90 and 91 and the string table
// (ids 96 to 389), kept as text in wizard/resources and compiled in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <map>

#include "platform/ui/dialog_template.h"

namespace wizard {

inline constexpr int IDD_PXTUPGRADE_DIALOG = 90;
inline constexpr int IDD_ABOUTBOX = 91;
inline constexpr int IDB_HEADER = 208;
inline constexpr int IDB_ABOUT = 209;
inline constexpr int IDR_MAINFRAME = 128;  // the program's icon

// The template with that id; an empty template when there is none.
const platform::ui::DialogTemplate& DialogResource(int id);

// The string with that id; empty when the table has none (no error).
std::string LoadResourceString(int id);

// Parses "<id> \"<text>\"" lines (comments start with '#'). Nothing when a
// line is malformed or an id repeats.
std::optional<std::map<int, std::string>> ParseStringTable(std::string_view text);

namespace embedded {
extern const char* const kDialogs;
extern const char* const kStrings[];
extern const int kStringBlocks;
}  // namespace embedded

}  // namespace wizard
