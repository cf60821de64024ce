// The library's own threads (transfer workers and removal watches). They run
// on after the call that started them has returned, and the library keeps
// each of them until it has ended and been joined: when the library is
// unloaded (or the process ends, whichever comes first) it waits for them, so
// that nothing they use is torn down under them.
#pragma once

#include <chrono>
#include <functional>

namespace pxt {

// How long the unload waits for the library's threads. A stopped transfer and
// the watches end within a few seconds; only a transfer that must not be cut
// short (its terminal is being written) can hold the unload this long.
inline constexpr std::chrono::seconds kUnloadThreadWait{20};

// Starts body on a new library thread; false when no thread can be created.
bool StartLibraryThread(std::function<void()> body);

// Waits until no library thread runs any more and joins those that have
// ended; false when some still run after timeout. Real time: this is for
// shutdown and tests, not part of a transfer.
bool WaitForLibraryThreads(std::chrono::milliseconds timeout);

// The unload: runs askToStop while threads still run (at once, and again every
// tenth of a second), waits for them up to kUnloadThreadWait and joins them. A
// thread still running after that is left to the end of the process. Returns
// whether every thread ended.
bool EndLibraryThreads(const std::function<void()>& askToStop);

}  // namespace pxt
