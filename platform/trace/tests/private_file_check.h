// Whether a file can be opened by its owner alone, asked the system's way.
#pragma once

#include <filesystem>
#include <string>

namespace platform::trace::test {

// Empty where the system can tell; else why it cannot.
std::string WhyAccessCannotBeChecked();
// Empty when only the user who runs the test has access; else what is wider.
std::string WiderAccessThanTheUser(const std::filesystem::path& path);

}  // namespace platform::trace::test
