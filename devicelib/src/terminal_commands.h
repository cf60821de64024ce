// The CT-API commands the library sends to terminals attached as network
// adapters or COM ports, and the parsers of their answers and product texts.
#pragma once

#include <cstdint>

namespace pxt {

inline constexpr std::uint16_t kCtApiAnswerCapacity = 258;

// GET STATUS for the manufacturer data; text buffer of at least 130 bytes. 0 or -1.
int ReadManufacturerData(std::uint16_t terminalNumber, char* text);
int ReadManufacturerDataAndType(std::uint16_t terminalNumber, std::int32_t* deviceType, char* text);

// 0, -1 (malformed) or -2 (no version part).
int ParseManufacturerData(const char* text, std::uint32_t* firmwareVersion, std::uint32_t* loaderVersion,
                          std::uint32_t* number, std::int32_t* deviceType);
// 0 or -1; threePart becomes 1 for major.minor.patch, 0 for major.minor.
int ParseDottedVersion(const char* text, const char* prefix, std::uint32_t* value, std::uint32_t* threePart);
// BCD version from a USB string descriptor of receivedLength bytes; 0xFFFF when none.
std::uint16_t ParseBcdVersion(const std::uint8_t* descriptor, std::uint32_t receivedLength);

// Descriptor command (20 71 00 selector 00) into a zeroed 258-byte answer;
// returns CT_data's result and sets answerLength. Valid: length > 2 and 90 00 last.
int SendDescriptorCommand(std::uint16_t terminalNumber, std::uint8_t selector, std::uint8_t* answer,
                          std::uint16_t* answerLength);
bool IsValidAnswer(const std::uint8_t* answer, std::uint16_t answerLength);

}  // namespace pxt
