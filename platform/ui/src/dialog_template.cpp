/*
 * Parses a line-based dialog template text: a DIALOG line opens a template, CONTROL lines append
 * to it and END closes it, with blank lines and lines whose first word starts with '#' skipped.
 * The field readers share one position index that each advances past what it consumes, and each
 * yields nullopt on malformed input, so a single bad field rejects the whole line. It also finds
 * controls by id and splits bar-separated file filters.
 */
#include <cctype>
#include <map>

#include "platform/ui/dialog_template.h"
#include "platform/ui/window.h"

namespace platform::ui {

// Linear scan; returns the first control with that id, or nullptr.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
  for (const ControlTemplate& c : controls) {
    if (c.id == controlId) return &c;
  }
  return nullptr;
}

// pos must sit on the opening quote; on success it ends one past the closing quote. A backslash at
// the end, an unknown escape or a missing closing quote gives nullopt; for example "a\"b" yields
// a"b.
std::optional<std::string> ReadQuotedText(std::string_view line, std::size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    char ch = line[pos];
    if (ch == '"') {
      ++pos;
      return out;
    }
    if (ch == '\\') {
      if (++pos >= line.size()) return std::nullopt;
      switch (line[pos]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default: return std::nullopt;
      }
      continue;
    }
    out += ch;
  }
  return std::nullopt;
}

namespace {

void SkipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

// Splits only on space and tab; at the end of the line it returns an empty view.
std::string_view Word(std::string_view line, std::size_t& pos) {
  SkipBlanks(line, pos);
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
  return line.substr(start, pos - start);
}

std::optional<int> Number(std::string_view line, std::size_t& pos) {
  std::string_view w = Word(line, pos);
  // At most six digits keeps the value within 999999, so the int cannot overflow; signs are
  // rejected.
  if (w.empty() || w.size() > 6) return std::nullopt;
  int value = 0;
  for (char ch : w) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return value;
}

std::optional<std::string> Quoted(std::string_view line, std::size_t& pos) {
  SkipBlanks(line, pos);
  return ReadQuotedText(line, pos);
}

std::optional<ControlKind> KindNamed(std::string_view name) {
  static const std::map<std::string_view, ControlKind> kinds = {
      {"PUSHBUTTON", ControlKind::PushButton}, {"CHECKBOX", ControlKind::CheckBox},
      {"STATIC", ControlKind::Static},         {"GROUPBOX", ControlKind::GroupBox},
      {"LISTVIEW", ControlKind::ListView},     {"COMBOBOX", ControlKind::ComboBox},
      {"PROGRESS", ControlKind::ProgressBar},  {"BITMAP", ControlKind::Bitmap}};
  auto it = kinds.find(name);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> StylesNamed(std::string_view names) {
  static const std::map<std::string_view, std::uint32_t> styles = {
      {"HIDDEN", kStyleHidden},     {"DISABLED", kStyleDisabled},         {"CENTER", kStyleCenter},
      {"VCENTER", kStyleVCenter},   {"TRANSPARENT", kStyleTransparent},   {"BORDER", kStyleBorder},
      {"VSCROLL", kStyleVScroll},   {"SMOOTH", kStyleSmooth},             {"DEFAULT", kStyleDefault},
      {"SINGLESEL", kStyleSingleSelect}, {"REALSIZE", kStyleRealSize}};
  // "-" stands for no styles. Names are joined by '|', so "HIDDEN|BORDER" ORs both bits; a
  // trailing bar is ignored, but an empty name inside, as in "A||B", fails.
  if (names == "-") return 0u;
  std::uint32_t bits = 0;
  while (!names.empty()) {
    const std::size_t bar = names.find('|');
    auto it = styles.find(names.substr(0, bar));
    if (it == styles.end()) return std::nullopt;
    bits |= it->second;
    names = bar == std::string_view::npos ? std::string_view() : names.substr(bar + 1);
  }
  return bits;
}

// pos is taken by value, so the check leaves the caller's position alone.
bool AtEnd(std::string_view line, std::size_t pos) {
  SkipBlanks(line, pos);
  return pos == line.size();
}

std::optional<DialogTemplate> ParseDialogLine(std::string_view line, std::size_t pos) {
  DialogTemplate d;
  // Field order: id, width, height, quoted font name, point size, quoted caption, and nothing else
  // after them.
  auto id = Number(line, pos), w = Number(line, pos), h = Number(line, pos);
  auto font = Quoted(line, pos);
  auto points = Number(line, pos);
  auto caption = Quoted(line, pos);
  if (!id || !w || !h || !font || !points || !caption || !AtEnd(line, pos)) return std::nullopt;
  d.id = *id;
  d.width = *w;
  d.height = *h;
  d.fontName = *font;
  d.fontPoints = *points;
  d.caption = *caption;
  return d;
}

// Field order: id, kind word, x, y, width, height, style word, quoted text.
std::optional<ControlTemplate> ParseControlLine(std::string_view line, std::size_t pos) {
  ControlTemplate c;
  auto id = Number(line, pos);
  auto kind = KindNamed(Word(line, pos));
  auto x = Number(line, pos), y = Number(line, pos), w = Number(line, pos), h = Number(line, pos);
  auto style = StylesNamed(Word(line, pos));
  auto text = Quoted(line, pos);
  if (!id || !kind || !x || !y || !w || !h || !style || !text || !AtEnd(line, pos)) return std::nullopt;
  c.id = *id;
  c.kind = *kind;
  c.rect = {*x, *y, *w, *h};
  c.style = *style;
  c.text = *text;
  return c;
}

}  // namespace

std::optional<std::vector<DialogTemplate>> ParseDialogTemplates(std::string_view text, std::string* error) {
  std::vector<DialogTemplate> out;
  bool open = false;
  int lineNumber = 0;
  // Prefixes the 1-based line number; error may be null, and then only nullopt reports the
  // failure.
  auto fail = [&](const char* what) -> std::optional<std::vector<DialogTemplate>> {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Accepts CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t pos = 0;
    const std::string_view keyword = Word(line, pos);
    if (keyword.empty() || keyword[0] == '#') continue;
    if (keyword == "DIALOG") {
      if (open) return fail("DIALOG inside a dialog");
      auto d = ParseDialogLine(line, pos);
      if (!d) return fail("bad DIALOG line");
      out.push_back(std::move(*d));
      open = true;
    } else if (keyword == "CONTROL") {
      if (!open) return fail("CONTROL outside a dialog");
      auto c = ParseControlLine(line, pos);
      if (!c) return fail("bad CONTROL line");
      // out.back() exists because open is set only after a DIALOG was pushed.
      out.back().controls.push_back(std::move(*c));
    } else if (keyword == "END") {
      if (!open) return fail("END without DIALOG");
      open = false;
    } else {
      return fail("unknown keyword");
    }
  }
  // An unclosed dialog at the end fails; empty text yields an empty vector.
  if (open) return fail("missing END");
  return out;
}

// Pairs alternate parts as description and pattern; only parts followed by a bar count. For
// example "Text|*.txt|All|*||" gives parts Text, *.txt, All, * and "", hence pairs (Text,*.txt)
// and (All,*); an unpaired last part is dropped.
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = filter.find('|', start);
    if (bar == std::string::npos) break;
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  // The list ends at the first empty description ("||").
  for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
    pairs.emplace_back(parts[i], parts[i + 1]);
  }
  return pairs;
}

}  // namespace platform::ui
