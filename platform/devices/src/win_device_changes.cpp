/*
 * Delivers device-interface arrival and removal notices to subscribers by interface class, through
 * a message-only window that runs on a thread of its own. The first successful Subscribe starts
 * that thread while holding mutex_. The thread creates the window, stores this in the window's
 * user data and pumps messages until WM_CLOSE destroys the window. WindowProcedure passes arrival
 * and removal-complete messages to Deliver, which decodes the class and path, copies the matching
 * callbacks under mutex_ and runs them while holding dispatchMutex_. Unsubscribe removes the entry
 * and then takes dispatchMutex_, so it returns only after a delivery in progress has ended.
 */
#include "win_device_changes.h"

#include <condition_variable>
#include <cstring>
#include <vector>

#include "platform/devices/guid.h"

namespace platform {

// Registrations are dropped and the window handle is read under the lock, while the close is
// posted outside it. The join then waits for the message loop, which ends once WM_DESTROY posts
// the quit message.
DeviceChangeWindow::~DeviceChangeWindow() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, subscriber] : subscribers_) calls_.unregisterDeviceNotification(subscriber.registration);
    subscribers_.clear();
    window = window_;
  }
  if (window) ::PostMessageA(window, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

Subscription DeviceChangeWindow::Subscribe(const std::string& classGuid, DeviceChangeCallback callback) {
  const auto bytes = ParseGuid(classGuid);
  // A malformed class text gives 0 before any window or thread is made.
  if (!bytes) return 0;
  std::lock_guard lock(mutex_);
  // A failed start leaves window_ null, so a later Subscribe tries again.
  if (!window_ && !Start()) return 0;
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The filter asks for interface notices of the single parsed class only.
  std::memcpy(&filter.dbcc_classguid, bytes->data(), sizeof filter.dbcc_classguid);
  const HDEVNOTIFY registration = calls_.registerDeviceNotification(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!registration) return 0;
  // Ids count up from 1, so 0 stays free to mean failure.
  const Subscription id = next_++;
  subscribers_[id] = Subscriber{classGuid, std::move(callback), registration};
  return id;
}

void DeviceChangeWindow::Unsubscribe(Subscription subscription) {
  {
    std::lock_guard lock(mutex_);
    const auto it = subscribers_.find(subscription);
    if (it == subscribers_.end()) return;
    calls_.unregisterDeviceNotification(it->second.registration);
    subscribers_.erase(it);
  }
  // Waits for a delivery in progress (the same thread may re-enter from a callback).
  std::lock_guard dispatch(dispatchMutex_);
}

// Subscribe holds mutex_ around this call, so two subscribers cannot both see a null window_ and
// start two threads.
bool DeviceChangeWindow::Start() {
  std::mutex readyMutex;
  std::condition_variable readyChanged;
  bool ready = false;
  HWND made = nullptr;
  thread_ = std::thread([&] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kDeviceChangeWindowClass;
    ::RegisterClassA(&windowClass);  // fails harmlessly when another bus registered it
    HWND window = ::CreateWindowExA(0, kDeviceChangeWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    // Messages that reach WindowProcedure before this point read a null pointer and fall through
    // to the handling below.
    if (window) ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      // Notified under the lock: Start returns, and its locals go, only after.
      std::lock_guard lock(readyMutex);
      made = window;
      ready = true;
      readyChanged.notify_one();
    }
    // With no window the thread ends at once, and Start joins it.
    if (window) Run();
  });
  std::unique_lock lock(readyMutex);
  readyChanged.wait(lock, [&] { return ready; });
  if (!made) {
    lock.unlock();
    thread_.join();
    return false;
  }
  window_ = made;
  return true;
}

void DeviceChangeWindow::Run() {
  MSG message;
  // GetMessage returns 0 on the quit message and -1 on error, and either one ends the loop.
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

LRESULT CALLBACK DeviceChangeWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<DeviceChangeWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  // A zero lParam is refused because Deliver reads the header straight away.
  if (message == WM_DEVICECHANGE && self && lParam != 0 &&
      (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
    self->Deliver(static_cast<std::uint32_t>(wParam), reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
    return TRUE;
  }
  if (message == WM_CLOSE) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

void DeviceChangeWindow::Deliver(std::uint32_t eventCode, const DEV_BROADCAST_HDR* header) {
  // Only interface records carry a class and a path; others are not ours.
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
    return;
  }
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
  GuidBytes bytes;
  std::memcpy(bytes.data(), &record->dbcc_classguid, bytes.size());
  const std::string classGuid = FormatGuid(bytes);
  // The header's size bounds the name, so strnlen stops at the record's end even when the name has
  // no terminator.
  const std::size_t nameRoom = header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  const std::string path(record->dbcc_name, strnlen(record->dbcc_name, nameRoom));

  // The lock is recursive because a callback may call Unsubscribe on this same thread, which takes
  // the lock again.
  std::lock_guard dispatch(dispatchMutex_);
  std::vector<std::pair<Subscription, DeviceChangeCallback>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, subscriber] : subscribers_) {
      // Callbacks are copied so that they run without mutex_ held, and a callback can then
      // subscribe or unsubscribe.
      if (SameGuidText(subscriber.classGuid, classGuid)) matching.emplace_back(id, subscriber.callback);
    }
  }
  for (const auto& [id, callback] : matching) {
    {
      std::lock_guard lock(mutex_);
      if (!subscribers_.count(id)) continue;  // left during an earlier callback
    }
    callback(eventCode, classGuid, path);
  }
}

}  // namespace platform
