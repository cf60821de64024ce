// The five commands of voxa-upgrade. Each returns the program's exit status:
// 0 done (for upgrade and restore: every version check passed), 1 failed.
#pragma once

#include "options.h"
#include "session/device_exports.h"

namespace cli {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

int ListCommand(const Options& options, const session::DeviceExports& exports);
int InfoCommand(const Options& options, const session::DeviceExports& exports);
int CheckCommand(const Options& options, const session::DeviceExports& exports);
int UpgradeCommand(const Options& options, const session::DeviceExports& exports);
int RestoreCommand(const Options& options, const session::DeviceExports& exports);

}  // namespace cli
