// Helpers for tests on the real Qt window, offscreen: the application object
// and a stand-in for the user at modal boxes and file dialogs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "qt_test_app.h"

namespace wizard::testing {

inline QApplication& App() { return platform::ui::testing::TestApplication(); }
using platform::ui::testing::RunEventsUntil;

// Plays the user at modal boxes: OK on message boxes, the queued answer (or
// No) on questions, the queued path (or Cancel) on file dialogs. The boxes'
// texts and button texts are kept.
class ModalAnswerer {
 public:
  ModalAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(5);
  }
  std::deque<QString> files;
  std::deque<QMessageBox::StandardButton> questionAnswers;
  std::vector<std::string> boxTexts;
  std::vector<std::vector<std::string>> boxButtons;  // per box, in its order
  // Sees each box or dialog as it comes up, before it is answered.
  std::function<void(QWidget&)> beforeAnswer;
  int boxes() const { return static_cast<int>(boxTexts.size()); }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && beforeAnswer) {
      if (looking_) return;  // beforeAnswer may run the event loop
      looking_ = true;
      beforeAnswer(*modal);
      looking_ = false;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxTexts.push_back(box->text().toStdString());
      std::vector<std::string> buttons;
      for (QAbstractButton* button : box->buttons()) buttons.push_back(button->text().toStdString());
      boxButtons.push_back(buttons);
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
        return;
      }
      QMessageBox::StandardButton answer = QMessageBox::No;
      if (!questionAnswers.empty()) {
        answer = questionAnswers.front();
        questionAnswers.pop_front();
      }
      if (QAbstractButton* chosen = box->button(answer)) chosen->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      if (files.empty()) {
        dialog->reject();
        return;
      }
      dialog->selectFile(files.front());
      files.pop_front();
      QMetaObject::invokeMethod(dialog, "accept");
    }
  }
  QTimer timer_;
  bool looking_ = false;
};

// Saves the window's picture as DIR/name.png when VOXA_SCREENSHOTS=DIR is set.
inline void SaveScreenshot(QWidget& window, const std::string& name) {
  const QByteArray dir = qgetenv("VOXA_SCREENSHOTS");
  if (dir.isEmpty()) return;
  QApplication::processEvents();
  window.grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png");
}

// Presses and releases a key on a widget, as the keyboard does where it has
// the focus.
inline void PressKey(QWidget* widget, int key) {
  const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

}  // namespace wizard::testing
