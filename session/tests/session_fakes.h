// A device library that answers from scripted values, virtual timers, and a
// view that records what the monitor told it: the session core on virtual
// time without a terminal.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "session/run_monitor.h"

namespace session_test {

// One scripted answer to GetStatus, copied field by field into the caller's four out-parameters.
struct Status {
  std::uint32_t uploaded = 0, percent = 0, phase = 0, status = 0;
};

// What the fake library answers; one instance per test.
struct FakeLibrary {
  // List joins these pairs into two parallel NUL-separated lists, products in one and ids in the
  // other, in this order.
  std::vector<std::pair<std::string, std::string>> listed;  // product, id
  // GetStatus takes the front entry and pops it only while more than one remains, so the last
  // entry keeps answering. A test must supply at least one entry before the first poll.
  std::deque<Status> statuses;  // one per poll; the last one repeats
  std::deque<session::VersionAnswer> versions;  // one per query; the last one repeats
  std::vector<std::uint32_t> passedEvents;
  // Counts every Versions call, including those answered with an error code. A test can assert
  // zero to show the reader never asked the library.
  int versionQueries = 0;
  // Written to the caller only when the scripted answer's code is zero.
  std::uint16_t terminalNumber = 0;

  // The static callbacks get no context argument, so they reach the instance through this one
  // process-wide pointer. Exports sets it, so only the library whose Exports ran last is answered.
  static FakeLibrary*& Current() {
    static FakeLibrary* current = nullptr;
    return current;
  }

  // Uses the usual two-call protocol: with either buffer null it only reports both sizes,
  // otherwise it copies. For example, listed {{"A","1"}} gives "A\0\0" of size 3.
  static std::uint32_t List(char* names, std::uint32_t* namesSize, char* ids, std::uint32_t* idsSize) {
    std::string n, i;
    for (const auto& [product, id] : Current()->listed) {
      n += product + '\0';
      i += id + '\0';
    }
    // The extra NUL ends each list, so an empty listing is a single NUL with size 1.
    n += '\0';
    i += '\0';
    if (names == nullptr || ids == nullptr) {
      *namesSize = static_cast<std::uint32_t>(n.size());
      *idsSize = static_cast<std::uint32_t>(i.size());
      return 0;
    }
    // Copies at most the caller's stated capacity, so a buffer that is too small receives a
    // truncated list.
    std::memcpy(names, n.data(), std::min<std::size_t>(n.size(), *namesSize));
    std::memcpy(ids, i.data(), std::min<std::size_t>(i.size(), *idsSize));
    return 0;
  }
  // Consumes scripted answers like GetStatus does. A nonzero code is returned with every
  // out-parameter left untouched.
  static std::uint32_t Versions(const char*, std::uint32_t, std::uint32_t* firmware, std::uint32_t* loader,
                                std::int32_t* deviceType, std::uint16_t* terminalNumber, char*) {
    FakeLibrary& f = *Current();
    ++f.versionQueries;
    const session::VersionAnswer a = f.versions.front();
    if (f.versions.size() > 1) f.versions.pop_front();
    if (a.code != 0) return a.code;
    *firmware = a.firmware;
    *loader = a.loader;
    // A zero deviceType leaves the caller's value as it was, which lets a script model a device
    // that reports no model of its own.
    if (a.deviceType != 0) *deviceType = a.deviceType;
    *terminalNumber = f.terminalNumber;
    return 0;
  }
  static std::uint32_t GetStatus(std::uint32_t* uploaded, std::uint32_t* percent, std::uint32_t* phase,
                              std::uint32_t* status) {
    FakeLibrary& f = *Current();
    const session_test::Status s = f.statuses.front();
    if (f.statuses.size() > 1) f.statuses.pop_front();
    *uploaded = s.uploaded;
    *percent = s.percent;
    *phase = s.phase;
    *status = s.status;
    return 0;
  }
  // Records event codes in call order and ignores the payload.
  static std::uint32_t Change(std::uint32_t event, const void*) {
    Current()->passedEvents.push_back(event);
    return 0;
  }

  // Must run before any callback is used, because it also makes this instance the one the
  // callbacks read.
  session::DeviceExports Exports() {
    Current() = this;
    session::DeviceExports e;
    e.listDevices = &List;
    e.getVersions = &Versions;
    e.getStatus = &GetStatus;
    e.configurationChange = &Change;
    return e;
  }
};

// Periodic timers on a virtual clock; Advance fires what falls due, in order.
class VirtualTimers : public session::RunTimers {
 public:
  // The first firing comes one period after now. Starting an id that already runs replaces it and
  // restarts its period.
  void StartTimer(int timerId, int periodMs) override { timers_[timerId] = {periodMs, now_ + periodMs}; }
  void StopTimer(int timerId) override { timers_.erase(timerId); }
  bool Running(int timerId) const { return timers_.count(timerId) != 0; }
  long long Now() const { return now_; }

  template <typename Fire>
  void Advance(long long ms, Fire fire) {
    const long long end = now_ + ms;
    for (;;) {
      int next = -1;
      // Starting one past end means a timer due exactly at end still fires, while later ones wait.
      long long due = end + 1;
      for (const auto& [id, timer] : timers_) {
        if (timer.due < due) {
          due = timer.due;
          next = id;
        }
      }
      if (next < 0) break;
      // fire observes the firing time through Now, not the end of the interval.
      now_ = due;
      timers_[next].due = due + timers_[next].period;
      fire(next);
    }
    // The clock lands on end even when the last firing came earlier.
    now_ = end;
  }

 private:
  struct Timer {
    int period;
    long long due;
  };
  std::map<int, Timer> timers_;
  long long now_ = 0;
};

// Every call of the monitor, as text, with the virtual time it came at.
class RecordingView : public session::MonitorView {
 public:
  // Keeps a pointer, so the timers must outlive the view. Times are read at each call, so recorded
  // times are virtual.
  explicit RecordingView(const VirtualTimers& timers) : timers_(&timers) {}
  void Clear() {
    events.clear();
    manifestation.clear();
    ended = {};
    conclusion = {};
    conclusions = 0;
  }
  void ShowPrepare() override { Add("prepare"); }
  void ShowPinRequest(std::uint32_t hint) override { Add("pin " + std::to_string(hint)); }
  void ShowUploadStarted() override { Add("upload"); }
  // Only the latest count is kept, outside events, so event lists do not depend on how often
  // progress was reported.
  void ShowUploadedBytes(std::uint32_t bytes) override { lastUploaded = bytes; }
  void ShowDownloadStarted(std::uint32_t) override { Add("download"); }
  void ShowDownloadPercent(int percent) override { Add("download " + std::to_string(percent)); }
  void ShowInstallationStarted() override { Add("installing"); }
  // Percentages are collected apart from events, in the order they were reported.
  void ShowManifestationPercent(int percent) override { manifestation.push_back(percent); }
  void ShowTransferDone() override { Add("done"); }
  void ShowRunEnded(const session::RunEnd& end) override {
    ended = end;
    Add("ended " + std::to_string(end.statusCode));
  }
  // The retry time is recorded so a test can check the spacing of retries on the virtual clock.
  void ShowVersionRetry(int reads) override { Add("retry " + std::to_string(reads) + " at " + std::to_string(timers_->Now())); }
  void ShowConclusion(const session::RunConclusion& c) override {
    conclusion = c;
    // Counting conclusions lets a test detect a second conclusion that the text alone would hide.
    ++conclusions;
    Add(std::string("concluded ") + (c.failure ? "failure" : "success") + " at " + std::to_string(timers_->Now()));
  }

  std::vector<std::string> events;
  std::vector<int> manifestation;
  std::uint32_t lastUploaded = 0;
  session::RunEnd ended;
  session::RunConclusion conclusion;
  int conclusions = 0;

 private:
  void Add(std::string event) { events.push_back(std::move(event)); }
  const VirtualTimers* timers_;
};

// A package of n entries whose values the monitor compares with.
inline session::PackageSession PackageOf(int entries) {
  session::PackageSession package;
  PackageHandle record = MakePackageRecord();
  // tail always points at the link to fill next, starting at the list head, so appending keeps
  // order without special-casing the first node.
  EntryNode** tail = &record->entryList;
  for (int i = 0; i < entries; ++i) {
    auto* node = static_cast<EntryNode*>(std::calloc(1, sizeof(EntryNode)));
    node->entry = static_cast<PackageEntry*>(std::calloc(1, sizeof(PackageEntry)));
    *tail = node;
    tail = &node->next;
  }
  package.Adopt(std::move(record));
  package.currentEntry = package.ResetCursor();
  package.packageRunCount = entries;
  return package;
}

}  // namespace session_test
