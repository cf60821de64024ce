// A thread that is joined when its owner goes away, unless it was detached
// (a transfer worker runs on after its starter has returned).
#pragma once

#include <functional>
#include <memory>

namespace platform {

class Thread {
 public:
  Thread();
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread; false when the system cannot create one or
  // this object already holds a running thread.
  bool Start(std::function<void()> body);
  void Join();
  void Detach();
  bool Joinable() const;

 private:
  struct Native;  // the system's thread; each system's file defines it
  struct NativeDelete {
    void operator()(Native* native) const;
  };
  std::unique_ptr<Native, NativeDelete> native_;
};

}  // namespace platform
