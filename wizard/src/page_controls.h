// Which page each control of dialog 90 belongs to. The pages are one set of
// controls: entering a page shows the controls it owns that it always shows,
// hides every control another page owns, and leaves the dialog's frame
// (heading, information rows, buttons, hint line), which every page shares,
// to the page itself. Everything here is plain data; the dialog applies it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace wizard {

// A set of pages, one bit per page number.
using PageSet = std::uint32_t;
constexpr PageSet PageBit(int page) { return PageSet{1} << page; }
// The dialog's frame: on every page, shown and hidden by the pages' own rules.
inline constexpr PageSet kSharedControl = ~PageSet{0};

struct PageControl {
  int id;
  PageSet pages;        // the pages that show it, or kSharedControl
  PageSet shownOnEntry;  // of those, the pages that show it as soon as they are entered
};

// Every control of the dialog, once.
std::span<const PageControl> PageControls();

struct ControlVisibility {
  int id;
  bool visible;
};

// What entering a page does to the controls the pages own (the shared frame
// is not in it; a page's own controls that depend on its state are not either).
std::vector<ControlVisibility> ControlsOnEntering(int page);

}  // namespace wizard
