// The seams are declared twice: for the library in its internal headers and
// for tests elsewhere in library_seams.h. Should the two declarations part,
// each name would stand for two overloads, and taking its address without a
// target type would not build: the difference is found here, not by a test.
#include "pxtdfu/testing/library_seams.h"

#include "library_threads.h"
#include "terminal_commands.h"

namespace {

[[maybe_unused]] constexpr auto kWaitForLibraryThreads = &pxt::WaitForLibraryThreads;
[[maybe_unused]] constexpr auto kParseManufacturerData = &pxt::ParseManufacturerData;
[[maybe_unused]] constexpr auto kParseDottedVersion = &pxt::ParseDottedVersion;
[[maybe_unused]] constexpr auto kParseBcdVersion = &pxt::ParseBcdVersion;

}  // namespace
