// The detach exchange: asking a terminal in application mode to leave it for DFU
// mode. Terminals that protect this with the administrator PIN answer with an
// ISO 7816 status word while the user deals with the PIN at the terminal; the
// exchange keeps asking, once a second, until an outcome arrives.
#pragma once

#include <cstdint>

#include "device_owner.h"
#include "platform/sync/events.h"

namespace pxt {

// How an exchange ended. Besides the terminal's own answers there are two
// host failures: a failed CT-API exchange, or a driver request that failed
// (whose system error is not kept: the status block has no room for it).
enum class DetachOutcome {
  Accepted,
  Refused,        // not in appIDLE, or status word 0x6900
  DeviceLost,     // the removal event fired during the PIN dialogue
  PinError,
  PinAborted,
  PinLocked1Min,
  PinLocked10Min,
  PinLocked1H,
  PinLocked24H,
  EntryTimeout,
  CtApiFailure,
  RequestFailure,
  Stopped,        // StopUpgrade came before the terminal's acceptance
};

inline constexpr std::uint32_t kPinPollIntervalMs = 1000;
inline constexpr std::uint32_t kMaxPinPolls = 299;
inline constexpr std::uint32_t kMaxEntryTimeouts = 2;

// The leave-application-mode command: CLA INS P1 P2, no data, no Le.
inline constexpr std::uint8_t kSwitchToDfuCommand[4] = {0x20, 0x51, 0x00, 0x10};

// Driver form; a failed request ends it with RequestFailure. The
// exchange lets go of device once the terminal has been reset away (null on
// return), which closes it unless a watch still holds it.
DetachOutcome RunDriverDetachExchange(SharedDevice& device, platform::EventHandle watchEvent,
                                      bool willDetach, platform::EventHandle removalEvent,
                                      std::uint16_t detachTimeoutMs);

// CT-API form, for terminals attached as network adapters or COM ports.
DetachOutcome RunCtApiDetachExchange(std::uint16_t terminalNumber, platform::EventHandle removalEvent);

// The status code a failed exchange leaves in the status block.
std::uint32_t DetachFailureStatus(DetachOutcome outcome);

}  // namespace pxt
