// The wizard on the real Qt window, offscreen: every control at its template
// place, the device list filled with the demo scenario's terminals, and the
// pages walked with the user's clicks. With VOXA_SCREENSHOTS=DIR set, each page
// is saved there in English and German.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "artwork.h"
#include "control_ids.h"
#include "qt_window.h"
#include "resources.h"
#include "support/sim_terminals.h"
#include "support/wizard_harness.h"
#include "qt/qt_user.h"

namespace wizard {
namespace {

using testing::App;
using testing::ModalAnswerer;

// Forwards to testing::SaveScreenshot, which writes nothing unless VOXA_SCREENSHOTS names a
// directory, so runs without it take no pictures.
void Save(QWidget& window, const std::string& name) { testing::SaveScreenshot(window, name); }

template <typename T>
T* Widget(platform::ui::QtWindow& window, int id) {
  // qobject_cast yields nullptr when the control's widget is not a T, so the id and the widget
  // class must match.
  return qobject_cast<T*>(window.ControlWidget(id));
}

// The parameter is a Windows language id, and each instance runs the whole walk in that language.
class QtDialog : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  void SetUp() override {
    App();
    // The scenario is held in demo for the whole test, so its terminals are what the device list
    // is filled from.
    demo = testing::SimTerminals::FromFile(VOXA_DEMO_SCENARIO);
    ASSERT_TRUE(demo->Ready()) << demo->Error();
  }
  std::unique_ptr<testing::SimTerminals> demo;
};

TEST_P(QtDialog, ControlsSitAtTheirTemplatePlacesAndThePagesWork) {
  // With the three instantiated ids, 0x0409, 0x0407 and 0x040C give the keys "en", "de" and "fr"
  // used by the button maps below.
  const std::uint16_t langId = GetParam();
  const std::string language = LanguageCode(LanguageOf(langId));
  testing::Harness h(langId);
  // The answerer's timer has to exist before OnInitDialog, because the boxes that call opens are
  // modal and would otherwise wait for a user.
  ModalAnswerer answerer;
  CPXTUpgradeDlg dialog(h.environment);
  const platform::ui::DialogTemplate& dialogTemplate = DialogResource(IDD_PXTUPGRADE_DIALOG);
  platform::ui::QtWindow window(dialogTemplate, dialog, &DrawArtwork);
  dialog.OnInitDialog(window);
  // Three boxes come up during initialisation, and the first recorded one is the intro box checked
  // next.
  EXPECT_EQ(answerer.boxes(), 3);
  // Qt's own buttons speak the wizard's language: the intro box's OK and Cancel.
  const std::map<std::string, std::vector<std::string>> introButtons = {
      {"en", {"OK", "Cancel"}}, {"de", {"OK", "Abbrechen"}}, {"fr", {"OK", "Annuler"}}};
  ASSERT_FALSE(answerer.boxButtons.empty());
  EXPECT_EQ(answerer.boxButtons[0], introButtons.at(language));
  window.show();

  const platform::ui::DialogUnits& units = window.Units();
  // The window's size is the template's 485 by 271 dialog units, converted with the same units as
  // each control.
  EXPECT_EQ(window.size(), units.ToPixels({0, 0, 485, 271}).size());
  for (const platform::ui::ControlTemplate& c : dialogTemplate.controls) {
    QWidget* widget = window.ControlWidget(c.id);
    ASSERT_NE(widget, nullptr) << c.id;
    const QRect expected = units.ToPixels(c.rect);
    EXPECT_EQ(widget->pos(), expected.topLeft()) << c.id;
    EXPECT_EQ(widget->width(), expected.width()) << c.id;
    if (c.kind != platform::ui::ControlKind::ComboBox) {
      EXPECT_EQ(widget->height(), expected.height()) << c.id;
    }
  }
  EXPECT_FALSE(Widget<QLabel>(window, IDC_HEADER_BITMAP)->pixmap().isNull());
  EXPECT_EQ(Widget<QLabel>(window, IDC_HEADER_BITMAP)->pixmap().size(), QSize(706, 44));

  // The demo's three terminals: under the vendor driver, as a network adapter
  // and on COM3.
  auto* list = Widget<QTreeWidget>(window, IDC_DEVICE_LIST);
  // This is an ASSERT because the loop below reads rows 0 to 2 unchecked.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  const std::pair<const char*, const char*> rows[] = {{"NOVTM VOXA 530 V.03.20", "0123456789ABCDEF"},
                                                      {"NOVTM VOXA 530 RTM V 3.5.1 V.1.0.4", "00a1b2c3d4e5f601"},
                                                      {"NOVTM VOXA 7000 V.01.02", "77AA00BB11CC22DD"}};
  for (int row = 0; row < 3; ++row) {
    // Column 0 numbers the rows from 1.
    EXPECT_EQ(list->topLevelItem(row)->text(0).toStdString(), std::to_string(row + 1));
    EXPECT_EQ(list->topLevelItem(row)->text(1).toStdString(), rows[row].first);
    EXPECT_EQ(list->topLevelItem(row)->text(2).toStdString(), rows[row].second);
  }
  // String 97 is shifted by the dialog's language offset, so the header is compared with the
  // active language's text.
  EXPECT_EQ(list->headerItem()->text(1).toStdString(), LoadResourceString(97 + dialog.languageOffset()));
  auto* next = Widget<QPushButton>(window, IDC_NEXT);
  EXPECT_FALSE(next->isEnabled());
  list->setCurrentItem(list->topLevelItem(0));
  // Making a row current is enough to enable Next; no click is needed.
  EXPECT_TRUE(next->isEnabled());
  // For row 0, "V.03.20" in the name shows as "V3.20".
  EXPECT_EQ(window.Text(IDC_ROW_VERSION_BEFORE), "V3.20");
  Save(window, "device-page-" + language);

  next->click();
  ASSERT_EQ(dialog.pageIndex(), PAGE_PACKAGE);
  testing::TempDir dir;
  const std::string package = testing::WritePackage(
      dir.path, "FW3.21_VOXA_530.ppu", "0",
      {{"FW3.21_VOXA_530.dfu", "Firmware", testing::OlderLayoutImage(0x0321, 0x0105)}});
  // The path is queued before Search is clicked, so the answerer selects it in the file dialog
  // that Search opens.
  answerer.files.push_back(QString::fromStdString(package));
  Widget<QPushButton>(window, IDC_SEARCH)->click();
  EXPECT_EQ(Widget<QComboBox>(window, IDC_PACKAGE_LIST)->currentText().toStdString(), package);
  Save(window, "package-page-" + language);

  next->click();
  ASSERT_EQ(dialog.pageIndex(), PAGE_BACKUP);
  // Ticking the backup box makes Search on this page ask for the backup file, answered with the
  // queued .bak path.
  Widget<QCheckBox>(window, IDC_BACKUP_CHECK)->click();
  answerer.files.push_back(QString::fromStdString((dir.path / "terminal-0123456789ABCDEF.bak").string()));
  Widget<QPushButton>(window, IDC_SEARCH)->click();
  EXPECT_EQ(dialog.backupPath(), (dir.path / "terminal-0123456789ABCDEF.bak").string());
  Save(window, "backup-page-" + language);

  // Return on the focused Cancel (where Next leaves the focus) asks first;
  // the question's buttons are Qt's, in the wizard's language.
  const std::map<std::string, std::vector<std::string>> questionButtons = {
      {"en", {"&Yes", "&No"}}, {"de", {"&Ja", "&Nein"}}, {"fr", {"&Oui", "&Non"}}};
  // The box count is taken first, so exactly one new box is expected from the key press.
  const int before = answerer.boxes();
  answerer.beforeAnswer = [&](QWidget& box) { Save(box, "stop-question-" + language); };
  testing::PressKey(Widget<QPushButton>(window, IDC_CANCEL), Qt::Key_Return);
  // beforeAnswer is cleared so later boxes are not saved under the question's name.
  answerer.beforeAnswer = nullptr;
  ASSERT_EQ(answerer.boxes(), before + 1);
  EXPECT_EQ(answerer.boxButtons.back(), questionButtons.at(language));
  // No answer was queued, so the answerer clicked No on the question.
  EXPECT_TRUE(window.isVisible());  // answered No

  // A click ends the dialog without the No answer that kept it open above.
  Widget<QPushButton>(window, IDC_CANCEL)->click();
  EXPECT_FALSE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Languages, QtDialog,
                         ::testing::Values(std::uint16_t{0x0409}, std::uint16_t{0x0407}, std::uint16_t{0x040C}));

TEST(QtAbout, AboutBoxShowsItsBitmapAtItsPlace) {
  App();
  testing::Harness h;
  ModalAnswerer answerer;
  CPXTUpgradeDlg dialog(h.environment);
  platform::ui::QtWindow window(DialogResource(IDD_PXTUPGRADE_DIALOG), dialog, &DrawArtwork);
  dialog.OnInitDialog(window);
  // Close the About box as soon as it is up, keeping a picture when asked.
  QTimer closer;
  bool seen = false;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* about = dynamic_cast<platform::ui::QtWindow*>(QApplication::activeModalWidget());
    // The timer ticks until the About box is the active modal widget.
    if (about == nullptr) return;
    seen = true;
    EXPECT_EQ(about->windowTitle().toStdString(), "Info Firmware Upgrade Tool");
    EXPECT_EQ(qobject_cast<QLabel*>(about->ControlWidget(IDC_ABOUT_BITMAP))->pixmap().size(), QSize(265, 36));
    Save(*about, "about-box");
    qobject_cast<QPushButton*>(about->ControlWidget(platform::ui::kIdOk))->click();
  });
  // The timer is started before OnSystemCommand because that call returns only after the modal
  // About box is closed.
  closer.start(5);
  dialog.OnSystemCommand(IDM_ABOUTBOX);
  // seen shows the box really came up, not just that the call returned.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace wizard
