#include "logind_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

namespace platform::ui {

namespace {
// logind answers at once; a bus that hangs must not freeze the window for long.
constexpr int kCallTimeoutMs = 3000;
}  // namespace

LogindInhibitor::LogindInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

LogindInhibitor::~LogindInhibitor() { Release(); }

bool LogindInhibitor::Acquire(const QString& who, const QString& why) {
  if (Held()) return true;
  if (!bus_.isConnected()) return false;
  // Blocking shutdown needs a right that not every session has: then sleep
  // and idle alone.
  for (const QString& what : {QStringLiteral("shutdown:sleep:idle"), QStringLiteral("sleep:idle")}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << what << who << why << QStringLiteral("block");
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    const auto lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!lock.isValid()) continue;
    // The lock lasts as long as this descriptor is open.
    fd_ = ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return false;
    what_ = what;
    return true;
  }
  return false;
}

void LogindInhibitor::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  what_.clear();
}

}  // namespace platform::ui
