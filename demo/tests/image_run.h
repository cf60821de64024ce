// Runs a firmware image on a simulated terminal the way a transfer does: the
// terminal is asked to leave its application (answers that ask for the PIN
// are asked again), the image goes down in DFU 1.1 blocks with the status
// polls the terminal paces, it manifests and the terminal starts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/virtual_clock.h"
#include "sim/terminal.h"

namespace demo_test {

// Empty when the terminal runs the image in application mode, else what
// went wrong. The clock must be the installed one.
std::string RunImage(sim::Terminal& terminal, const std::vector<std::uint8_t>& image, platform::VirtualClock& clock);

}  // namespace demo_test
