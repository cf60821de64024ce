// The stop request of StopUpgrade. Whether a stop is taken depends on where the
// running transfer stands, and the worker moves from one stage to the next
// under the same lock as the request, so that a stop arriving as the terminal
// accepts is decided once: either the stop is taken and the worker sends
// nothing more, or it is refused and the transfer goes on.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sync/events.h"

namespace pxt {

enum class TransferStage {
  Idle,              // no transfer runs: a stop is taken and changes nothing
  BeforeAcceptance,  // up to the terminal's acceptance of the detach: a stop ends it (PIN aborted)
  Committed,         // bytes may be written to the terminal: a stop is refused
  TerminalAway,      // only waiting for a terminal that has left: a stop ends it (device lost)
};

// The worker's start: BeforeAcceptance, no stop taken yet.
void BeginTransferStages();
// The worker moves on. False when a stop was taken before, in which case the
// stage stays and the worker must send nothing more.
bool EnterTransferStage(TransferStage stage);
// The worker's end: Idle again.
void EndTransferStages();
bool StopTaken();

// StopUpgrade's decision: 0, or UPG_E_STOP_REFUSED.
std::uint32_t RequestStop();

enum class StoppableWaitResult { Signalled, TimedOut, Failed, Stopped };

// Waits as platform::WaitForAllEvents, but a stop taken before or during the
// wait sets the events to end it, and the result then says Stopped.
StoppableWaitResult WaitUnlessStopped(std::span<const platform::EventHandle> events, std::uint32_t timeoutMs);
StoppableWaitResult WaitUnlessStopped(platform::EventHandle event, std::uint32_t timeoutMs);

// For the waits on a terminal that has left the bus during the DFU exchange
// (its return after manifestation): stoppable for the wait's length only.
StoppableWaitResult WaitWhileTerminalAway(std::span<const platform::EventHandle> events, std::uint32_t timeoutMs);

}  // namespace pxt
