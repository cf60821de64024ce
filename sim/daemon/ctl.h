// `voxa-sim ctl --socket PATH ...`: plug, unplug, state, image and watch.
#pragma once

#include <string>
#include <vector>

namespace sim {

// args: everything after "ctl". Returns the process exit code.
int RunCtl(const std::vector<std::string>& args);

}  // namespace sim
