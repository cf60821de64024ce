// For tests on the Qt backend: the one application object of a test program,
// offscreen unless told otherwise, and an event loop run until a condition
// holds or a bound passes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

namespace platform::ui::testing {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "qt_test";
  static char* argv[] = {name, nullptr};
  // No display in the test run: draw offscreen unless told otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Ended after the last test rather than among the static objects at exit,
  // where Qt's input devices would outlive what they need.
  struct Ending : ::testing::Environment {
    QApplication* app = nullptr;
    void TearDown() override { delete app; }
  };
  static QApplication* app = [] {
    auto* ending = new Ending;
    ending->app = new QApplication(argc, argv);
    ::testing::AddGlobalTestEnvironment(ending);
    return ending->app;
  }();
  return *app;
}

template <typename Done>
bool RunEventsUntil(Done done, int boundMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < boundMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace platform::ui::testing
