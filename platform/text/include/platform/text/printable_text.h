// Texts from outside (a device's product string, a package's entry names)
// on a person's terminal: no control character of it reaches the terminal,
// so such a text cannot move the cursor, recolour or rewrite what the
// program printed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text in UTF-8, each control character (C0, DEL, C1) replaced by '?'.
std::string PrintableText(std::string_view text);

}  // namespace platform
