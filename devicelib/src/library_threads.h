// The library's own threads (transfer workers and removal watches) run detached,
// as the transfer cannot be cancelled. They are counted so that a host that
// shuts down, or a test, can wait until every one of them has ended.
#pragma once

#include <chrono>
#include <functional>

namespace pxt {

// Starts body on a new detached thread; false when no thread can be created.
bool StartLibraryThread(std::function<void()> body);

// Waits until no library thread runs any more; false when some still run after
// timeout. Real time: this is for shutdown, not part of a transfer.
bool WaitForLibraryThreads(std::chrono::milliseconds timeout);

}  // namespace pxt
