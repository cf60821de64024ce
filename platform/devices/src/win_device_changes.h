// Device-change notifications on Windows: a message-only window on a thread
// of its own, registered for each subscribed interface class. Callbacks come
// on that thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devices/device_bus.h"
#include "win_system_calls.h"

namespace platform {

// The window's class name: a test finds the window by it to post a change.
inline constexpr char kDeviceChangeWindowClass[] = "VoxaDeviceChangeWindow";

class DeviceChangeWindow {
 public:
  explicit DeviceChangeWindow(const WinSystemCalls& calls) : calls_(calls) {}
  ~DeviceChangeWindow();
  DeviceChangeWindow(const DeviceChangeWindow&) = delete;
  DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

  // 0 when the window or the registration cannot be made.
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback);
  // Returns once no call of the subscription's callback is in progress.
  void Unsubscribe(Subscription subscription);

 private:
  struct Subscriber {
    std::string classGuid;
    DeviceChangeCallback callback;
    HDEVNOTIFY registration;
  };
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool Start();  // under mutex_
  void Run();
  void Deliver(std::uint32_t eventCode, const DEV_BROADCAST_HDR* header);

  const WinSystemCalls& calls_;
  std::mutex mutex_;                    // the window and the subscribers
  std::recursive_mutex dispatchMutex_;  // held while callbacks run
  HWND window_ = nullptr;
  std::thread thread_;
  std::map<Subscription, Subscriber> subscribers_;
  Subscription next_ = 1;
};

}  // namespace platform
