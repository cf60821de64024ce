// The Qt backend offscreen: the dialog keys and the close box as the
// framework defines them, termination signals on the window's thread, the
// width of message boxes, file dialog columns, the list's focus band, Qt's
// own texts in the dialog's language, and the logind inhibitor against a
// logind stand-in on a private bus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logind_inhibitor.h"
#include "qt_window.h"
#include "support/qt_test_app.h"

namespace platform::ui {
namespace {

// Each test calls this first so the shared QApplication exists before any widget is built.
QApplication& App() { return testing::TestApplication(); }

// Same as testing::RunEventsUntil, with a five-second bound by default.
template <typename Done>
bool RunEventsUntil(Done done, int boundMs = 5000) {
  return testing::RunEventsUntil(done, boundMs);
}

constexpr int kNext = 10;
constexpr int kList = 3;
constexpr int kTick = 5;

// A 200 x 120 dialog with these controls.
DialogTemplate SmallDialog(const char* caption, std::vector<ControlTemplate> controls) {
  DialogTemplate d;
  d.width = 200;
  d.height = 120;
  d.fontName = "Sans";
  d.caption = caption;
  d.controls = std::move(controls);
  return d;
}

// There is no OK button here: of the Recorder's Return buttons, kIdOk then kNext, only kNext
// exists, so Return without a focused button clicks Next.
DialogTemplate KeysDialog() {
  return SmallDialog("Keys", {
                                 {kIdCancel, ControlKind::PushButton, {140, 100, 50, 14}, "Cancel", 0},
                                 {kNext, ControlKind::PushButton, {80, 100, 50, 14}, "Next", 0},
                                 {kList, ControlKind::ListView, {10, 10, 180, 50}, "", 0},
                                 {kTick, ControlKind::CheckBox, {10, 70, 100, 10}, "Tick", 0},
                             });
}

// Logs each command as "cmd <id>" and each close request as "close <number>", so tests can compare
// the exact sequence of handler calls.
struct Recorder : DialogHandler {
  Window* window = nullptr;
  std::vector<std::string> events;
  void OnInitDialog(Window& w) override { window = &w; }
  void OnCommand(int id, Notify) override { events.push_back("cmd " + std::to_string(id)); }
  void OnCloseRequest(CloseRequest why) override { events.push_back("close " + std::to_string(static_cast<int>(why))); }
  std::vector<int> ReturnKeyButtons() const override { return {kIdOk, kNext}; }
};

// Builds the same text that Recorder logs for a close request.
std::string Close(CloseRequest why) { return "close " + std::to_string(static_cast<int>(why)); }

void Key(QWidget* widget, int key) {
  // Space carries its text, as a real key press would. sendEvent delivers press and release at
  // once, so the checks right after Key see their effects.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
  QApplication::sendEvent(widget, &release);
}

TEST(QtWindowKeys, EscapeReturnSpaceAndTheCloseBoxFollowTheFrameworkRules) {
  App();
  Recorder r;
  QtWindow window(KeysDialog(), r, [](int, QSize) { return QPixmap(); });
  r.OnInitDialog(window);
  window.show();
  QWidget* cancel = window.ControlWidget(kIdCancel);
  QWidget* next = window.ControlWidget(kNext);
  QWidget* list = window.ControlWidget(kList);

  struct Case {
    QWidget* target;
    int key;
    std::string expected;
  };
  // Escape closes from any control. Return or Space on Cancel asks the handler to close rather
  // than clicking, while on Next they click it. Return on the list and Enter on the check box go
  // to the first usable Return button, which is Next.
  const Case cases[] = {
      {list, Qt::Key_Escape, Close(CloseRequest::EscapeKey)},
      {cancel, Qt::Key_Return, Close(CloseRequest::KeyOnCancel)},  // never Cancel without a question
      {cancel, Qt::Key_Space, Close(CloseRequest::KeyOnCancel)},
      {next, Qt::Key_Return, "cmd 10"},
      {next, Qt::Key_Space, "cmd 10"},
      {list, Qt::Key_Return, "cmd 10"},  // no button has the focus: the handler's Return button
      {window.ControlWidget(kTick), Qt::Key_Enter, "cmd 10"},
  };
  // events is cleared for each case, so each key must cause exactly one handler call.
  for (const Case& c : cases) {
    r.events.clear();
    Key(c.target, c.key);
    EXPECT_EQ(r.events, std::vector<std::string>{c.expected}) << c.expected << " key " << c.key;
  }

  r.events.clear();
  // With Next disabled, no Return button is usable, so Return does nothing.
  window.Enable(kNext, false);
  Key(list, Qt::Key_Return);
  EXPECT_TRUE(r.events.empty());

  r.events.clear();
  window.close();  // the close box; the handler decides
  EXPECT_EQ(r.events, std::vector<std::string>{Close(CloseRequest::CloseBox)});
  // A close request alone keeps the window up; only EndDialog hides it.
  EXPECT_TRUE(window.isVisible());
  window.EndDialog(kIdCancel);
  EXPECT_FALSE(window.isVisible());
}

TEST(QtWindowSignals, TerminationSignalsArriveOnTheWindowsThreadAndHandlersComeBack) {
  App();
  // The SIGTERM disposition is saved so the test can check that the window puts it back once
  // destroyed.
  struct sigaction before = {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    Recorder r;
    QtWindow window(KeysDialog(), r, [](int, QSize) { return QPixmap(); });
    r.OnInitDialog(window);
    // Each of the three signals must come back as exactly one TerminationSignal close request
    // through the event loop, hence the wait.
    window.RouteTerminationSignals();
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
      r.events.clear();
      ASSERT_EQ(::raise(signalNumber), 0);
      EXPECT_TRUE(RunEventsUntil([&] { return !r.events.empty(); })) << signalNumber;
      EXPECT_EQ(r.events, std::vector<std::string>{Close(CloseRequest::TerminationSignal)});
    }
  }
  struct sigaction after = {};
  ::sigaction(SIGTERM, nullptr, &after);
  // The window left scope at the end of the block, so the earlier handler must be in place again.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(QtWindowList, NoFocusBandBeforeARowIsChosen) {
  App();
  Recorder r;
  QtWindow window(KeysDialog(), r, [](int, QSize) { return QPixmap(); });
  r.OnInitDialog(window);
  window.AddColumn(kList, "Device");
  window.AddRow(kList, {"1"});
  window.AddRow(kList, {"2"});
  window.show();
  auto* list = qobject_cast<QTreeWidget*>(window.ControlWidget(kList));
  // A Tab focus-in on a list with no current row must not make one current, so no row is selected
  // before the user picks one.
  QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(list, &focusIn);
  EXPECT_FALSE(list->currentIndex().isValid());
  EXPECT_EQ(window.SelectedRow(kList), -1);
  // A chosen row keeps its focus.
  list->setCurrentItem(list->topLevelItem(1));
  QApplication::sendEvent(list, &focusIn);
  EXPECT_EQ(list->currentIndex().row(), 1);
  EXPECT_EQ(window.SelectedRow(kList), 1);
}

// The page frame draws itself from a picture of itself: it must look as Qt's
// own group box does, and follow its caption and state, also under a label
// that is redrawn over it.
TEST(QtWindowFrame, FrameLooksAsQtsGroupBoxThroughCaptionStateAndRedrawsOverIt) {
  App();
  constexpr int kFrame = 20, kLabel = 21;
  const DialogTemplate d = SmallDialog("Frame", {
                                                    {kFrame, ControlKind::GroupBox, {5, 5, 190, 100}, "First", 0},
                                                    {kLabel, ControlKind::Static, {20, 40, 60, 8}, "", 0},
                                                });
  Recorder r;
  QtWindow window(d, r, [](int, QSize) { return QPixmap(); });
  r.OnInitDialog(window);
  window.show();
  QWidget* frame = window.ControlWidget(kFrame);
  ASSERT_NE(frame, nullptr);

  // Qt's group box on the same background, font and size.
  QWidget plain;
  plain.setPalette(window.palette());
  plain.setAutoFillBackground(true);
  plain.resize(frame->size());
  QGroupBox reference(&plain);
  reference.setFont(frame->font());
  reference.setGeometry(QRect(QPoint(0, 0), frame->size()));
  // Both grabs are converted to RGB32 so pixels are compared in the same format; drawn covers the
  // frame's area of the window, including anything painted over it.
  auto drawn = [&] { return window.grab(frame->geometry()).toImage().convertToFormat(QImage::Format_RGB32); };
  auto expected = [&] { return plain.grab().toImage().convertToFormat(QImage::Format_RGB32); };

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other. The reference first takes the template's caption. Setting and
  // then clearing the label repaints it over the frame, which must still match.
  const Step steps[] = {
      {"as built", [&] { reference.setTitle("First"); }},
      {"caption changed",
       [&] {
         window.SetText(kFrame, "Second caption");
         reference.setTitle("Second caption");
       }},
      {"label redrawn over it",
       [&] {
         window.SetText(kLabel, "--");
         window.SetText(kLabel, "");
       }},
      {"disabled",
       [&] {
         window.Enable(kFrame, false);
         reference.setEnabled(false);
       }},
  };
  // processEvents lets repaints finish before the texts and pictures are compared.
  for (const Step& step : steps) {
    step.change();
    QApplication::processEvents();
    EXPECT_EQ(window.Text(kFrame), reference.title().toStdString()) << step.what;
    EXPECT_TRUE(drawn() == expected()) << step.what;
  }
}

// Runs check on the modal widget of type T once it is up, then closes it.
template <typename T>
bool WhileModal(const std::function<void(T*)>& check, const std::function<void()>& open) {
  bool seen = false;
  // open() runs the modal's own event loop, inside which this 5 ms timer fires. The first modal of
  // type T is checked once and rejected, which lets open() return; the result tells whether such a
  // modal appeared at all.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (modal == nullptr || seen) return;
    seen = true;
    check(modal);
    modal->reject();
  });
  timer.start(5);
  open();
  return seen;
}

TEST(QtWindowBoxes, MessageBoxIsAsWideAsItsTitleAndSpeaksTheDialogsLanguage) {
  App();
  Recorder r;
  QtWindow window(KeysDialog(), r, [](int, QSize) { return QPixmap(); });
  r.OnInitDialog(window);
  window.show();
  MessageBoxSpec request;
  // A title far wider than the text: the box must be at least as wide as the title plus 100
  // pixels.
  request.title = "Vorbereitung des VOXA Kartenterminals für den Upgrade-Prozess.";
  request.text = "OK?";
  request.buttons = MessageButtons::YesNo;
  struct Case {
    const char* language;
    const char* yes;
    const char* no;
  };
  for (const Case& c : {Case{"de", "&Ja", "&Nein"}, Case{"fr", "&Oui", "&Non"}, Case{"en", "&Yes", "&No"}}) {
    // SetLanguage must change Qt's own button texts; & marks the mnemonic letter.
    window.SetLanguage(c.language);
    // Once the helper rejects it, the Yes/No box must report kAnswerNo.
    EXPECT_TRUE(WhileModal<QMessageBox>(
        [&](QMessageBox* box) {
          EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 100);
          EXPECT_EQ(box->button(QMessageBox::Yes)->text().toStdString(), c.yes);
          EXPECT_EQ(box->button(QMessageBox::No)->text().toStdString(), c.no);
          EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));  // the reflex keeps things as they are
        },
        [&] { EXPECT_EQ(window.ShowMessageBox(request), kAnswerNo); }));
  }
}

// An ended dialog waits for nobody: its open box and child dialog close, and
// later boxes are not shown.
TEST(QtWindowBoxes, EndingTheDialogClosesWhatIsOpenOverIt) {
  App();
  Recorder r;
  QtWindow window(KeysDialog(), r, [](int, QSize) { return QPixmap(); });
  r.OnInitDialog(window);
  window.show();
  MessageBoxSpec request;
  request.title = "Box";
  request.text = "Waiting";
  request.buttons = MessageButtons::OkCancel;
  // After 50 ms, inside the message box's loop, a child dialog opens; 50 ms later, inside the
  // child's loop, the parent ends. Both nested calls must then return: the child with kIdCancel
  // and the box with kAnswerFailed.
  QTimer::singleShot(50, &window, [&] {
    // The child dialog is up: end the parent from inside its loop.
    Recorder childHandler;
    QTimer::singleShot(50, &window, [&] { window.EndDialog(kIdCancel); });
    EXPECT_EQ(window.RunChildDialog(KeysDialog(), childHandler), kIdCancel);
  });
  EXPECT_EQ(window.ShowMessageBox(request), kAnswerFailed);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.ShowMessageBox(request), kAnswerFailed);  // returns at once: no one could answer it
  // A file dialog on an ended window likewise returns no path.
  EXPECT_FALSE(window.ShowFileDialog({}).has_value());
}

TEST(QtWindowBoxes, FileDialogColumnsShowTheirWholeTexts) {
  App();
  Recorder r;
  QtWindow window(KeysDialog(), r, [](int, QSize) { return QPixmap(); });
  r.OnInitDialog(window);
  window.show();
  window.SetLanguage("de");
  // Named by process id so concurrent runs do not share a directory; it is removed at the end.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ui_qt_window_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "desk-firmware-3.21.ppu") << "x";
  std::ofstream(dir / "backup.tar") << "x";
  FileDialogSpec request;
  // Description and pattern pairs separated by bars, ended by a double bar.
  request.filter = "Packages (*.ppu)|*.ppu|All files (*.*)|*.*||";
  request.startDirectory = dir.string();
  EXPECT_TRUE(WhileModal<QFileDialog>(
      [&](QFileDialog* dialog) {
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        // The file model fills its rows in the background, so the test waits for them and then
        // lets the columns settle.
        ASSERT_TRUE(RunEventsUntil([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
        QApplication::processEvents();
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
          // For every file row, each column after the name must be wider than its cell text.
          for (int column = 1; column < view->header()->count(); ++column) {
            const QString text = model->index(row, column, view->rootIndex()).data().toString();
            EXPECT_GT(view->header()->sectionSize(column), view->fontMetrics().horizontalAdvance(text))
                << text.toStdString();
          }
        }
        // Qt's own texts in the dialog's language.
        EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Name");
        EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString().toStdString(), "Größe");
        // If VOXA_SCREENSHOTS names a directory, a picture of the German dialog is saved there.
        const QByteArray screenshots = qgetenv("VOXA_SCREENSHOTS");
        if (!screenshots.isEmpty()) dialog->grab().save(QString::fromUtf8(screenshots) + "/file-dialog-de.png");
      },
      [&] { EXPECT_FALSE(window.ShowFileDialog(request).has_value()); }));
  // Back to English, so later tests see English texts.
  window.SetLanguage("en");
  std::filesystem::remove_all(dir);
}

// ---- logind

// A private bus from dbus-daemon, ended with the object.
class PrivateBus {
 public:
  // The child puts the pipe's write end in place of stdout and becomes a dbus-daemon that prints
  // its bus address; 127 marks a failed exec. The parent reads that first line, and on any failure
  // the address stays empty, which the test checks.
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[512] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      address_ = QString::fromUtf8(line).trimmed();
    }
    if (out != nullptr) std::fclose(out);
  }
  // Stops the daemon and reaps it, so a run leaves no bus process behind.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const QString& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  QString address_;
};

// Answers Inhibit as logind does: a descriptor whose other end tells when the
// lock ends. Lives on its own thread, as logind lives in its own process.
class FakeLogind : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  // Records the arguments of each Inhibit call, joined by bars, under lock because the test thread
  // reads them; other members return false. With refuseShutdown set, a request whose first
  // argument names shutdown gets AccessDenied.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Inhibit")) return false;
    QStringList args;
    for (const QVariant& a : message.arguments()) args << a.toString();
    {
      std::lock_guard<std::mutex> guard(lock);
      calls.push_back(args.join('|').toStdString());
    }
    if (refuseShutdown && args.value(0).contains(QLatin1String("shutdown"))) {
      connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not for this session")));
      return true;
    }
    // Otherwise a pipe stands for the lock. The reply carries the write end;
    // QDBusUnixFileDescriptor holds its own duplicate, so the original is closed. readEnd then
    // sees a hang-up once every copy of the write end is closed.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    const QDBusUnixFileDescriptor held(fds[1]);
    ::close(fds[1]);
    connection.send(message.createReply(QVariant::fromValue(held)));
    return true;
  }
  std::mutex lock;
  std::vector<std::string> calls;
  std::atomic<int> readEnd{-1};
  std::atomic<bool> refuseShutdown{false};
};

// True once every holder of the lock's descriptor has let go.
bool Released(int readEnd) {
  // Polls with zero timeout inside the event loop until the read end reports POLLHUP, bounded by
  // RunEventsUntil.
  return RunEventsUntil([&] {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  });
}

TEST(LogindInhibitor, HoldsTheLockUntilReleasedAndFallsBackWithoutShutdown) {
  App();
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  QThread logindThread;
  logindThread.start();
  auto* logind = new FakeLogind;
  // The fake's connection is opened and registered on its own thread; the blocking call ensures
  // registered is set before it is checked.
  logind->moveToThread(&logindThread);
  bool registered = false;
  QMetaObject::invokeMethod(
      logind,
      [&] {
        QDBusConnection side = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("logind-side"));
        registered = side.registerService(QStringLiteral("org.freedesktop.login1")) &&
                     side.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), logind);
      },
      Qt::BlockingQueuedConnection);
  ASSERT_TRUE(registered);

  QDBusConnection client = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("wizard-side"));
  ASSERT_TRUE(client.isConnected());
  // Runs twice: once with every lock granted, and once with the shutdown lock refused.
  for (const bool refuseShutdown : {false, true}) {
    logind->refuseShutdown = refuseShutdown;
    LogindInhibitor inhibitor(client);
    ASSERT_TRUE(inhibitor.Acquire(QStringLiteral("VOXA Firmware Upgrade Wizard"), QStringLiteral("transfer")));
    EXPECT_TRUE(inhibitor.Held());
    // With shutdown refused, the inhibitor must ask again without it, so the lock covers only
    // sleep and idle.
    EXPECT_EQ(inhibitor.What().toStdString(), refuseShutdown ? "sleep:idle" : "shutdown:sleep:idle");
    {
      std::lock_guard<std::mutex> guard(logind->lock);
      EXPECT_EQ(logind->calls.back(), inhibitor.What().toStdString() + "|VOXA Firmware Upgrade Wizard|transfer|block");
    }
    // The read end of the last granted lock.
    const int readEnd = logind->readEnd;
    pollfd p{readEnd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // still held
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    // Release must drop every copy of the write end, the client's included; the read end is then
    // closed so the next round starts fresh.
    EXPECT_TRUE(Released(readEnd));
    ::close(readEnd);
  }
  {
    std::lock_guard<std::mutex> guard(logind->lock);
    EXPECT_EQ(logind->calls.size(), 3u);  // the refused shutdown lock, then sleep and idle
  }

  // Both bus connections are dropped, each on its own thread, before the fake is deleted on its
  // thread and that thread stops.
  QDBusConnection::disconnectFromBus(QStringLiteral("wizard-side"));
  QMetaObject::invokeMethod(
      logind, [] { QDBusConnection::disconnectFromBus(QStringLiteral("logind-side")); },
      Qt::BlockingQueuedConnection);
  logind->deleteLater();
  logindThread.quit();
  logindThread.wait();
}

TEST(LogindInhibitor, NoBusNoLockNoError) {
  App();
  // An address with no bus behind it: Acquire fails, nothing is held, and Release may still be
  // called.
  LogindInhibitor inhibitor(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                          QStringLiteral("no-bus")));
  EXPECT_FALSE(inhibitor.Acquire(QStringLiteral("who"), QStringLiteral("why")));
  EXPECT_FALSE(inhibitor.Held());
  inhibitor.Release();
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace platform::ui
