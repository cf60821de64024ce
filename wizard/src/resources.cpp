/*
 * Serves the embedded dialog templates and string table, each parsed once on first use into a
 * function-local static. Lookups then search those caches by id. If the dialog text fails to
 * parse, there are no templates. A string block that fails to parse is dropped whole while the
 * other blocks still load.
 */
#include "resources.h"

#include <cctype>
#include <cstdlib>

namespace wizard {

namespace {

const std::vector<platform::ui::DialogTemplate>& Dialogs() {
  static const std::vector<platform::ui::DialogTemplate> dialogs =
      platform::ui::ParseDialogTemplates(embedded::kDialogs).value_or(std::vector<platform::ui::DialogTemplate>{});
  return dialogs;
}

const std::map<int, std::string>& Strings() {
  static const std::map<int, std::string> strings = [] {
    std::map<int, std::string> all;
    for (int i = 0; i < embedded::kStringBlocks; ++i) {
      // std::map::merge leaves a key in the source block when the merged table already holds it,
      // so for an id that two blocks share, the earlier block's string wins.
      if (auto block = ParseStringTable(embedded::kStrings[i])) all.merge(*block);
    }
    return all;
  }();
  return strings;
}

}  // namespace

const platform::ui::DialogTemplate& DialogResource(int id) {
  static const platform::ui::DialogTemplate none{};
  // A linear search; an unknown id returns the shared default-constructed template, never a null
  // reference.
  for (const auto& d : Dialogs()) {
    if (d.id == id) return d;
  }
  return none;
}

std::string LoadResourceString(int id) {
  auto it = Strings().find(id);
  return it == Strings().end() ? std::string() : it->second;
}

std::optional<std::map<int, std::string>> ParseStringTable(std::string_view text) {
  std::map<int, std::string> table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; npos empties the rest so the loop ends after it.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::size_t pos = 0;
    int id = 0;
    // The id is at most six digits: for "1234567 \"x\"" the loop stops at six digits, and the
    // seventh character is not a space, so the whole table is rejected.
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])) && pos < 6) {
      id = id * 10 + (line[pos++] - '0');
    }
    // Exactly one space must follow the digits; a line with no digits or with nothing after them
    // fails the whole parse.
    if (pos == 0 || pos >= line.size() || line[pos] != ' ') return std::nullopt;
    ++pos;
    auto value = platform::ui::ReadQuotedText(line, pos);
    // The quoted text must end the line, and ReadQuotedText advances pos past it; trailing
    // characters or a repeated id reject the table.
    if (!value || pos != line.size() || !table.emplace(id, *value).second) return std::nullopt;
  }
  return table;
}

}  // namespace wizard
