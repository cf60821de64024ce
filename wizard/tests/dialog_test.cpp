// The whole dialog on the scripted window: initialisation, start boxes, the
// configuration file, the end of the wizard and the About box.
#include <gtest/gtest.h>

#include <fstream>

#include "builtin_messages.h"
#include "control_ids.h"
#include "resources.h"
#include "support/sim_terminals.h"
#include "support/wizard_harness.h"

namespace wizard {
namespace {

using platform::ui::kAnswerCancel;
using platform::ui::kAnswerFailed;
using platform::ui::MessageIcon;
using testing::Harness;

// Empty fixture. Each test builds its own Harness, whose Open runs the dialog's initialisation and
// its start boxes on the scripted window.
class DialogTest : public ::testing::Test {};

// One BCD terminal under the vendor driver.
std::unique_ptr<testing::SimTerminals> OneTerminal() {
  // Tests that need a row build this before the Harness, so the terminal is already on the
  // simulated bus when the list is first filled.
  return std::make_unique<testing::SimTerminals>(testing::ScenarioJson(
      {testing::TerminalJson("desk", "0123456789ABCDEF", R"("product":"VOXA 530 M V.03.19")")}));
}

TEST_F(DialogTest, InitialisationLeavesTheDevicePageWithoutSelection) {
  // 0x0409 is US English and 0x0407 German. Each pass opens a fresh harness in that system
  // language.
  for (const std::uint16_t langId : {std::uint16_t{0x0409}, std::uint16_t{0x0407}}) {
    Harness h(langId);
    h.Open();
    auto& w = h.w();
    // German strings sit 98 resource ids after the English ones, so every loaded id below adds
    // this offset; for example, the heading is 170 in English and 268 in German.
    const int offset = langId == 0x0407 ? 98 : 0;
    EXPECT_EQ(w.Caption(), WindowCaption(LanguageOf(langId)));
    EXPECT_EQ(h.dialog->languageOffset(), offset);
    const std::pair<int, int> texts[] = {{IDC_HEADING, 170}, {IDC_INFO_FRAME, 175}, {IDC_BACKUP_CHECK, 176},
                                         {IDC_ROW_LABELS, 177}, {IDC_SEARCH, 178}, {IDC_NEXT, 179},
                                         {IDC_HINT, 183}, {IDC_FINISH, 181}, {IDC_CANCEL, 182}};
    for (const auto& [control, id] : texts) EXPECT_EQ(w.Text(control), LoadResourceString(id + offset)) << control;
    // Back is the only control listed here whose text is not loaded from the string table.
    EXPECT_EQ(w.Text(IDC_BACK), "< &Back");  // keeps its template text
    for (int empty : {IDC_ROW_FILE, IDC_STEP_COUNTER, IDC_STATUS, IDC_DOWNLOAD_TEXT, IDC_SPINNER}) {
      EXPECT_EQ(w.Text(empty), "") << empty;
    }
    // Visible exactly as the device page without a selection needs.
    for (int shown : {IDC_CANCEL, IDC_DEVICE_LIST, IDC_NEXT, IDC_HEADING, IDC_INFO_FRAME, IDC_HEADER_BITMAP}) {
      EXPECT_TRUE(w.IsVisible(shown)) << shown;
    }
    for (int hidden : {IDC_FINISH, IDC_BACK, IDC_SPINNER, IDC_BACKUP_LIST, IDC_PACKAGE_LIST, IDC_SEARCH, IDC_STATUS,
                       IDC_DOWNLOAD_TEXT, IDC_UPLOAD_TEXT, IDC_HINT, IDC_PROGRESS, IDC_BACKUP_CHECK}) {
      EXPECT_FALSE(w.IsVisible(hidden)) << hidden;
    }
    EXPECT_FALSE(w.IsEnabled(IDC_NEXT));
    EXPECT_FALSE(w.IsEnabled(IDC_FINISH));
    EXPECT_EQ(w.Control(IDC_HEADER_BITMAP).bitmap, IDB_HEADER);
    EXPECT_EQ(w.IconId(), IDR_MAINFRAME);
    EXPECT_EQ(w.Focus(), IDC_DEVICE_LIST);
    EXPECT_EQ(w.Control(IDC_PROGRESS).high, 100);
    EXPECT_EQ(w.Position(IDC_PROGRESS), 0);
    EXPECT_EQ(w.Control(IDC_STATUS).font.face, "Arial");
    EXPECT_EQ(w.Control(IDC_STATUS).font.height, 12);
    ASSERT_EQ(w.ColumnCount(IDC_DEVICE_LIST), 3);
    EXPECT_EQ(w.Control(IDC_DEVICE_LIST).columns[1], LoadResourceString(97 + offset));
    EXPECT_EQ(w.Control(IDC_DEVICE_LIST).columnWidths[1].factor, 4);
    EXPECT_EQ(w.RowCount(IDC_DEVICE_LIST), 0);
    ASSERT_EQ(w.SystemMenu().size(), 1u);
    EXPECT_EQ(w.SystemMenu()[0], (std::pair<int, std::string>{IDM_ABOUTBOX, LoadResourceString(101 + offset)}));
    // Device notifications are registered once per class, smart card readers first. Cancel later
    // expects two unregistrations.
    EXPECT_EQ(h.notifications.registered,
              (std::vector<std::string>{kSmartCardReaderClass, kUsbDeviceClass}));
    EXPECT_EQ(h.dialog->pageIndex(), PAGE_DEVICE);
    // Package firmware and terminal number start at 0xFFFF, not 0, before any selection or package
    // is read.
    EXPECT_EQ(h.dialog->package().values.packageFirmwareBcd, 0xFFFF);
    EXPECT_EQ(h.dialog->terminal().terminalNumber, 0xFFFF);
    EXPECT_EQ(h.dialog->runState(), RUN_STATE_IDLE);
    EXPECT_FALSE(w.Ended());
    // The three start boxes, in the system's language.
    const Language language = LanguageOf(langId);
    // Without a configuration file, no other box comes before these three, and each is shown once
    // in this order.
    EXPECT_EQ(h.BoxTexts(), (std::vector<std::string>{IntroBox(language).text, WelcomeBox(language).text,
                                                      PreparationBox(language).text}));
  }
}

// Each case queues answers for the boxes in order. A box that fails counts as declined, and an
// abort adds its own box carrying the service contact, so a declined intro gives two boxes.
TEST_F(DialogTest, DecliningAStartBoxAbortsTheWizard) {
  struct Case {
    std::vector<platform::ui::Answer> answers;
    std::size_t boxes;  // including the abort box
    bool aborted;
  };
  const Case cases[] = {
      {{kAnswerCancel}, 2, true},                // intro declined
      {{kAnswerFailed}, 2, true},                // intro could not be shown
      {{platform::ui::kAnswerOk, kAnswerFailed}, 3, true},  // welcome box failed
      {{platform::ui::kAnswerOk, kAnswerCancel, kAnswerCancel}, 3, false},  // OK-only boxes cannot be declined
  };
  for (const Case& c : cases) {
    Harness h;
    h.environment.serviceContact = "+49 30 0000 000";
    h.script->messageAnswers.assign(c.answers.begin(), c.answers.end());
    h.Open();
    ASSERT_EQ(h.BoxTexts().size(), c.boxes);
    EXPECT_EQ(h.w().Ended(), c.aborted);
    if (c.aborted) {
      EXPECT_EQ(h.BoxTexts().back(), AbortBox(Language::English, "+49 30 0000 000").text);
      EXPECT_EQ(h.w().Result(), platform::ui::kIdCancel);
      // An aborted start leaves no device notification registered.
      EXPECT_TRUE(h.notifications.registered.empty());
      EXPECT_FALSE(h.w().IsVisible(IDC_HINT));
    }
  }
}

// With a file naming at least one entry, message 188 comes first and the three start boxes follow,
// four boxes in all. With no names, only the start boxes appear.
TEST_F(DialogTest, ConfigurationFileNamingFilesGivesMessage188OnceBeforeTheStartBoxes) {
  struct Case {
    std::string content;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {std::string(254, 'a') + ".", {std::string(254, 'a')}},  // 255 bytes: read
      {std::string(256, 'a'), {}},                              // 256 bytes: ignored
      {"", {}},
      {"ABC\r\n", {"abc"}},
      {"..x..y", {"x", "y"}},
      {"a.b.c.d.e.f.g", {"a", "b", "c", "d", "e", "f"}},
      {"...\r\n..\n", {}},
  };
  for (const std::uint16_t langId : {std::uint16_t{0x0409}, std::uint16_t{0x0407}}) {
    for (const Case& c : cases) {
      testing::TempDir dir;
      Harness h(langId);
      h.environment.configFileName = (dir.path / "PXTUpgrade.ini").string();
      // Written in binary so that CR and LF reach the reader as they are; it drops them.
      std::ofstream(h.environment.configFileName, std::ios::binary) << c.content;
      h.Open();
      for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(h.dialog->configuredNames()[i], c.names[i]);
      // The slot after the last expected name must be empty, which also covers the cases with no
      // names.
      EXPECT_EQ(h.dialog->configuredNames()[c.names.size()], "");
      const auto& boxes = h.w().MessageBoxes();
      const std::size_t expected = c.names.empty() ? 3u : 4u;
      ASSERT_EQ(boxes.size(), expected) << c.content;
      if (!c.names.empty()) {
        EXPECT_EQ(boxes[0].params.text, LoadResourceString(188 + h.dialog->languageOffset()));
        EXPECT_EQ(boxes[0].params.title, "VOXA_Firmware_Upgrade");
        EXPECT_EQ(boxes[0].params.icon, MessageIcon::Error);
      }
      EXPECT_FALSE(h.w().Ended());
      EXPECT_FALSE(h.w().IsEnabled(IDC_NEXT));
    }
  }
}

// Three separate harnesses. Cancel ends with the cancel result and two unregistrations, and Escape
// on the idle wizard ends it. Finish, sent straight to OnCommand past its hidden and disabled
// button, ends with OK.
TEST_F(DialogTest, CancelFinishAndEscapeEndTheDialogAndUnregister) {
  {
    Harness h;
    h.Open();
    EXPECT_TRUE(h.w().Click(IDC_CANCEL));
    EXPECT_EQ(h.w().Result(), platform::ui::kIdCancel);
    EXPECT_EQ(h.notifications.unregistered, 2);
    EXPECT_EQ(h.BoxTexts().size(), 3u);  // no question on Cancel
  }
  {
    Harness h;
    h.Open();
    h.w().PressEscape();
    EXPECT_TRUE(h.w().Ended());
  }
  {
    Harness h;
    h.Open();
    EXPECT_FALSE(h.w().Click(IDC_FINISH));  // hidden and disabled at start
    h.dialog->OnCommand(IDC_FINISH, platform::ui::Notify::Clicked);
    EXPECT_EQ(h.w().Result(), platform::ui::kIdOk);
    EXPECT_TRUE(h.notifications.registered.empty());
  }
}

// 0x040C is French: the menu entry follows the system language, while the About box itself stays
// in English.
TEST_F(DialogTest, SystemMenuOpensTheAboutBoxInEnglishInEveryLanguage) {
  Harness h(0x040C);
  h.Open();
  EXPECT_EQ(h.w().SystemMenu()[0].second, "Inf&ormation sur Firmware Upgrade Tool...");
  EXPECT_TRUE(h.w().ChooseSystemCommand(IDM_ABOUTBOX));
  ASSERT_EQ(h.w().Children().size(), 1u);
  const auto& about = *h.w().Children()[0];
  EXPECT_EQ(about.Caption(), "Info Firmware Upgrade Tool");
  EXPECT_EQ(about.Control(IDC_ABOUT_BITMAP).bitmap, IDB_ABOUT);
  EXPECT_EQ(about.Text(1039), "Firmware Upgrade Tool\nVersion 5.0.0.4");
  // The scripted About box is closed with OK at once, and the main dialog stays open.
  EXPECT_EQ(about.Result(), platform::ui::kIdOk);
  EXPECT_FALSE(h.w().Ended());
  h.dialog->OnSystemCommand(IDM_ABOUTBOX | 0x3);  // low bits are not part of the command
  EXPECT_EQ(h.w().Children().size(), 2u);
  // A system command other than the About entry opens no further box.
  h.dialog->OnSystemCommand(0xF060);
  EXPECT_EQ(h.w().Children().size(), 2u);
}

// The selected terminal carries over to the package page, and Back returns to the device page with
// the row still selected and Next still enabled.
TEST_F(DialogTest, BackCommandStepsThePageBack) {
  const auto sim = OneTerminal();
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  Harness h;
  h.Open();
  EXPECT_FALSE(h.w().IsVisible(IDC_BACK));
  ASSERT_TRUE(h.w().ChooseRow(IDC_DEVICE_LIST, 0));
  ASSERT_TRUE(h.w().Click(IDC_NEXT));
  EXPECT_EQ(h.dialog->pageIndex(), PAGE_PACKAGE);
  // Sent straight to OnCommand, as Finish is above. The page index drops from PAGE_PACKAGE to
  // PAGE_DEVICE and the device page's controls are shown again.
  h.dialog->OnCommand(IDC_BACK, platform::ui::Notify::Clicked);
  EXPECT_EQ(h.dialog->pageIndex(), PAGE_DEVICE);
  EXPECT_TRUE(h.w().IsVisible(IDC_DEVICE_LIST));
  EXPECT_FALSE(h.w().IsVisible(IDC_PACKAGE_LIST));
  EXPECT_TRUE(h.w().IsEnabled(IDC_NEXT));  // the row is still selected
  EXPECT_FALSE(h.w().IsVisible(IDC_BACK));
}

// The terminal is unplugged before Open so the list starts empty, then plugged back in and
// announced. The refill happens only when the posted work runs.
TEST_F(DialogTest, DeviceChangesArriveOnTheDialogThreadAndRefillTheList) {
  const auto sim = OneTerminal();
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  ASSERT_EQ(sim->Bus().Unplug("desk"), "");
  Harness h;
  h.Open();
  EXPECT_EQ(h.w().RowCount(IDC_DEVICE_LIST), 0);
  ASSERT_EQ(sim->Bus().Plug("desk"), "");
  // A notification carrying a device path; the harness hands it on for each registered class.
  h.notifications.Deliver(0x8000, "\\\\?\\usb#vid_0780&pid_1300#0123456789abcdef#{a5dcbf10}");
  EXPECT_EQ(h.w().RowCount(IDC_DEVICE_LIST), 0);  // nothing happens until the dialog's thread runs it
  EXPECT_EQ(h.w().RunPosted(), 2);                // once per registration
  EXPECT_EQ(h.w().RowCount(IDC_DEVICE_LIST), 1);
}

}  // namespace
}  // namespace wizard
