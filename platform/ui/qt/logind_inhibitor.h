// A logind inhibitor lock: while held, the system does not sleep, idle or
// (where the user may block it) shut down. Reached over the system bus;
// where there is none, or logind refuses, nothing is held and nothing fails.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform::ui {

class LogindInhibitor {
 public:
  explicit LogindInhibitor(QDBusConnection bus);
  ~LogindInhibitor();
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

  // Takes the lock unless it is held; false when no lock could be had.
  bool Acquire(const QString& who, const QString& why);
  void Release();
  bool Held() const { return fd_ >= 0; }
  // What the lock blocks ("shutdown:sleep:idle" or "sleep:idle"); empty when none.
  const QString& What() const { return what_; }

 private:
  QDBusConnection bus_;
  int fd_ = -1;
  QString what_;
};

}  // namespace platform::ui
