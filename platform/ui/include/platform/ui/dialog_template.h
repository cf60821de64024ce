// A dialog described as data: the window's size and font in dialog units and
// every control with its id, kind, rectangle, text and style. Backends build
// their windows from it; the wizard keeps its templates as resource text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

enum class ControlKind { PushButton, CheckBox, Static, GroupBox, ListView, ComboBox, ProgressBar, Bitmap };

// Style bits; a control without kHidden starts visible, without kDisabled enabled.
enum ControlStyle : std::uint32_t {
  kStyleHidden = 1u << 0,
  kStyleDisabled = 1u << 1,
  kStyleCenter = 1u << 2,       // text centred horizontally
  kStyleVCenter = 1u << 3,      // text centred vertically
  kStyleTransparent = 1u << 4,
  kStyleBorder = 1u << 5,
  kStyleVScroll = 1u << 6,
  kStyleSmooth = 1u << 7,       // progress bar without segments
  kStyleDefault = 1u << 8,      // default push button
  kStyleSingleSelect = 1u << 9, // list view
  kStyleRealSize = 1u << 10,    // bitmap keeps its own pixel size
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  Rect rect;  // dialog units
  std::string text;
  std::uint32_t style = 0;
};

struct DialogTemplate {
  int id = 0;
  int width = 0;   // dialog units
  int height = 0;
  std::string fontName;
  int fontPoints = 8;
  std::string caption;
  std::vector<ControlTemplate> controls;

  const ControlTemplate* Find(int controlId) const;
};

// Parses the resource text of one or more templates:
//   DIALOG <id> <width> <height> "<font>" <points> "<caption>"
//   CONTROL <id> <KIND> <x> <y> <w> <h> <STYLE|STYLE|...|-> "<text>"
//   END
// Texts use C escapes (\n \" \\). Lines starting with '#' are comments.
// Returns nothing when the text is malformed; error names the first bad line.
std::optional<std::vector<DialogTemplate>> ParseDialogTemplates(std::string_view text, std::string* error = nullptr);

// Reads one double-quoted text with C escapes starting at pos (which must point
// at the opening quote); advances pos past the closing quote.
std::optional<std::string> ReadQuotedText(std::string_view line, std::size_t& pos);

}  // namespace platform::ui
