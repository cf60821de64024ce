// Reading the program's 8-bit texts as characters. Our own texts and the
// user's paths are UTF-8; texts from a device are the low bytes of its UTF-16
// strings, so a byte that is not part of a valid UTF-8 sequence stands for the
// character with the same number (0xE9 is U+00E9). Every writer of text for a
// person or another program reads texts by this one rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The character at *pos, moving *pos past it; *pos must be inside text.
char32_t NextCodePoint(std::string_view text, std::size_t* pos);
// The character in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
// A control character of C0, DEL or C1: what a terminal may take as a command.
bool IsControlCharacter(char32_t codePoint);

}  // namespace platform
