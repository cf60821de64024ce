// The status block as the transfer tests read it: all four values at once.
#pragma once

#include <cstdint>
#include <ostream>

#include "PXTDFUUpgrade.h"

namespace pxt::test {

struct StatusBlock {
  std::uint32_t uploadedBytes = 0;
  std::uint32_t downloadPercent = 0;
  std::uint32_t phase = 0;
  std::uint32_t statusCode = 0;
  bool operator==(const StatusBlock&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const StatusBlock& s) {
  return out << "{uploaded " << s.uploadedBytes << ", percent " << s.downloadPercent << ", phase " << s.phase
             << ", status " << s.statusCode << "}";
}

inline StatusBlock ReadStatus() {
  StatusBlock s;
  GetUpgradeStatus(&s.uploadedBytes, &s.downloadPercent, &s.phase, &s.statusCode);
  return s;
}

}  // namespace pxt::test
