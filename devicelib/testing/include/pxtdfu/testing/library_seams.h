// What tests outside the device library may use of it beyond its exports:
// the wait for its threads at the end of a test, and the parsers its version
// query reads terminals' answers with. These are the library's own functions,
// declared here again so that such tests never include its internal headers
// (devicelib/src is private); library_seams.cpp fails to build when the two
// declarations part.
#pragma once

#include <chrono>
#include <cstdint>

namespace pxt {

// Waits until no library thread (transfer worker, removal watch) runs any
// more and joins them; false when some still run after timeout. Real time.
bool WaitForLibraryThreads(std::chrono::milliseconds timeout);

// The manufacturer data of GET STATUS: 0, -1 (malformed) or -2 (no version part).
int ParseManufacturerData(const char* text, std::uint32_t* firmwareVersion, std::uint32_t* loaderVersion,
                          std::uint32_t* number, std::int32_t* deviceType);
// A dotted version after prefix: 0 or -1; threePart becomes 1 for
// major.minor.patch, 0 for major.minor.
int ParseDottedVersion(const char* text, const char* prefix, std::uint32_t* value, std::uint32_t* threePart);
// BCD version from a USB string descriptor of receivedLength bytes; 0xFFFF when none.
std::uint16_t ParseBcdVersion(const std::uint8_t* descriptor, std::uint32_t receivedLength);

}  // namespace pxt
