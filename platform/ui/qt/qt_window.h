// The Qt Widgets backend of the window framework: a QDialog whose controls sit
// at their template rectangles, converted from dialog units with the metrics
// of the template's font.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/window.h"

class QTimer;
class QWidget;

namespace platform::ui {

class LogindInhibitor;
class TerminationSignals;

// Pictures of the program's bitmap and icon resources, by resource id.
using Artwork = std::function<QPixmap(int resourceId, QSize preferred)>;

// Dialog units to pixels for a template font.
struct DialogUnits {
  int baseX = 6;   // average character width in pixels
  int baseY = 13;  // character height in pixels
  QRect ToPixels(const Rect& r) const;
  static DialogUnits ForFont(const QFont& font);
};

QFont TemplateFont(const DialogTemplate& dialog);

class QtWindow final : public QDialog, public Window {
 public:
  QtWindow(const DialogTemplate& dialog, DialogHandler& handler, Artwork artwork, QWidget* parent = nullptr);
  ~QtWindow() override;

  // Runs the handler's initialisation and then the dialog modally, unless the
  // initialisation already ended it. Returns the end code.
  int RunModal();

  // From now on SIGTERM, SIGINT and SIGHUP reach the handler as close
  // requests (CloseRequest::TerminationSignal) on this window's thread.
  void RouteTerminationSignals();

  QWidget* ControlWidget(int id) const;
  const DialogUnits& Units() const { return units_; }

  // Window
  void SetCaption(const std::string& text) override;
  std::string Caption() const override;
  void SetIcon(int resourceId) override;
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void Show(int id, bool visible) override;
  bool IsVisible(int id) const override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) const override;
  void SetFocus(int id) override;
  void SetFont(int id, const FontSpec& font) override;
  int ColumnCount(int id) const override;
  void AddColumn(int id, const std::string& header) override;
  void SetColumnWidth(int id, int column, ColumnWidth width) override;
  int RowCount(int id) const override;
  int AddRow(int id, const std::vector<std::string>& cells) override;
  std::string CellText(int id, int row, int column) const override;
  void DeleteAllRows(int id) override;
  int SelectedRow(int id) const override;
  int AddItem(int id, const std::string& text) override;
  int ItemCount(int id) const override;
  std::string ItemText(int id, int index) const override;
  void SelectItem(int id, int index) override;
  int SelectedItem(int id) const override;
  void ClearItems(int id) override;
  void SetCheck(int id, int state) override;
  int Check(int id) const override;
  void SetRange(int id, int low, int high) override;
  void SetPosition(int id, int position) override;
  int Position(int id) const override;
  void SetBitmap(int id, int resourceId) override;
  Answer ShowMessageBox(const MessageBoxSpec& params) override;
  std::optional<std::string> ShowFileDialog(const FileDialogSpec& params) override;
  int RunChildDialog(const DialogTemplate& dialog, DialogHandler& handler) override;
  void StartTimer(int timerId, int periodMs) override;
  void StopTimer(int timerId) override;
  void SetWaitCursor(bool on) override;
  void KeepSystemAwake(bool on, const std::string& reason) override;
  void SetLanguage(const std::string& code) override;
  void AddSystemMenuItem(int commandId, const std::string& text) override;
  void EndDialog(int result) override;
  void Post(std::function<void()> work) override;

 protected:
  void reject() override;  // whatever else asks the dialog to go: as Escape
  void accept() override;  // as Return without a focused button
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build(const DialogTemplate& dialog);
  void OnRowSelectionChanged(int id);
  // Escape, Return or Space as the framework defines them; false when the key
  // is not one of those.
  bool HandleDialogKey(QKeyEvent* event, int focusedButton);
  void CloseOpenBoxes();

  DialogHandler& handler_;
  Artwork artwork_;
  DialogUnits units_;
  std::map<int, QWidget*> controls_;
  std::map<int, int> reportedRow_;  // list views: the row the handler sees selected
  std::map<int, QTimer*> timers_;
  int waitCursorDepth_ = 0;
  std::unique_ptr<LogindInhibitor> inhibitor_;
  std::unique_ptr<TerminationSignals> signals_;
  bool ended_ = false;
  int result_ = kIdCancel;
};

}  // namespace platform::ui
