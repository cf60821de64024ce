// For the benchmarks of the wizard and voxa-upgrade: a stand-in device
// library that lists one BCD terminal (the demo desk) and reports a download
// that keeps running (1 % every 0.6 s up to 99 %, never ending), so that the
// figures are the program's own cost while a transfer runs. Setting endRun
// ends it (phase done), so that a benchmark can leave the way a user does.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "session/device_exports.h"

namespace running_transfer {

using Clock = std::chrono::steady_clock;

inline constexpr char kName[] = "NOVTM VOXA 530 V.03.20";
inline constexpr char kId[] = "0123456789ABCDEF";

inline std::atomic<std::uint32_t> polls{0};
inline Clock::time_point runStart;
inline std::atomic<bool> endRun{false};

inline std::uint32_t List(char* names, std::uint32_t* namesSize, char* ids, std::uint32_t* idsSize) {
  const std::uint32_t needNames = sizeof kName + 1, needIds = sizeof kId + 1;
  if (names == nullptr || ids == nullptr) {
    *namesSize = needNames;
    *idsSize = needIds;
    return 0;
  }
  if (*namesSize < needNames || *idsSize < needIds) return 1;
  std::memset(names, 0, *namesSize);
  std::memset(ids, 0, *idsSize);
  std::memcpy(names, kName, sizeof kName);
  std::memcpy(ids, kId, sizeof kId);
  return 0;
}

inline std::uint32_t Versions(const char*, std::uint32_t, std::uint32_t* firmware, std::uint32_t*, std::int32_t*,
                              std::uint16_t* terminal, char*) {
  *firmware = 0x0320;  // the demo desk under the vendor driver: firmware only
  *terminal = 0;
  return 0;
}

inline std::uint32_t Attributes(const char*, std::uint32_t, std::uint32_t* attributes) {
  *attributes = 0x05;  // download, manifestation tolerant; no upload: the run starts at once
  return 0;
}

inline std::uint32_t Start(const char*, std::uint32_t, PackageEntry*, const char*) {
  runStart = Clock::now();
  return 0;
}

inline std::uint32_t Status(std::uint32_t* uploaded, std::uint32_t* percent, std::uint32_t* phase,
                            std::uint32_t* status) {
  ++polls;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runStart).count();
  *uploaded = 0;
  *percent = static_cast<std::uint32_t>(std::min<long long>(99, ms / 600));
  *phase = endRun ? UPG_PHASE_DONE : UPG_PHASE_DOWNLOAD;
  *status = 0;
  return 0;
}

inline std::uint32_t Change(std::uint32_t, const void*) { return 0; }

inline session::DeviceExports Exports() {
  session::DeviceExports exports;
  exports.listDevices = &List;
  exports.getVersions = &Versions;
  exports.getAttributes = &Attributes;
  exports.startUpgrade = &Start;
  exports.getStatus = &Status;
  exports.configurationChange = &Change;
  return exports;
}

// User + system time of the whole process.
inline double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace running_transfer
