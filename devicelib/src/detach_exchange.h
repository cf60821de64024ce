// The detach exchange: asking a terminal in application mode to leave it for DFU
// mode. Terminals that protect this with the administrator PIN answer with an
// ISO 7816 status word while the user deals with the PIN at the terminal; the
// exchange keeps asking, once a second, until an outcome arrives.
#pragma once

#include <cstdint>

#include "device_owner.h"
#include "platform/sync/events.h"

namespace pxt {

// Exchange results besides 0 (accepted), UPG_E_BUSY and the status codes
// 17 and 21-27, which only the terminal's answers give: a failed CT-API
// exchange, or a driver request that failed. The request's own system error
// is not passed on, since its number may equal one of those status codes
// (17, 21, 23 and 27 are ordinary system errors).
inline constexpr std::uint32_t kDetachCtApiFailure = 0xFFFFFFFFu;     // -1
inline constexpr std::uint32_t kDetachRequestFailure = 0xFFFFFFFEu;  // -2

inline constexpr std::uint32_t kPinPollIntervalMs = 1000;
inline constexpr std::uint32_t kMaxPinPolls = 299;
inline constexpr std::uint32_t kMaxEntryTimeouts = 2;

// The leave-application-mode command: CLA INS P1 P2, no data, no Le.
inline constexpr std::uint8_t kSwitchToDfuCommand[4] = {0x20, 0x51, 0x00, 0x10};

// Driver form; a failed request ends it with kDetachRequestFailure. The
// exchange lets go of device once the terminal has been reset away (null on
// return), which closes it unless a watch still holds it.
std::uint32_t RunDriverDetachExchange(SharedDevice& device, platform::EventHandle watchEvent,
                                      bool willDetach, platform::EventHandle removalEvent,
                                      std::uint16_t detachTimeoutMs);

// CT-API form, for terminals attached as network adapters or COM ports.
std::uint32_t RunCtApiDetachExchange(std::uint16_t terminalNumber, platform::EventHandle removalEvent);

// The status code a failed exchange leaves in the status block.
std::uint32_t DetachFailureStatus(std::uint32_t result);

}  // namespace pxt
