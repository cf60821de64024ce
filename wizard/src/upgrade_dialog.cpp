/*
 * Routes the wizard window's events to the page controllers and serves them texts, message boxes
 * and navigation. OnInitDialog sets the language offset, the control texts, the device list and
 * the pages, then shows the start messages. pageIndex_ is the navigation cursor: Back steps it
 * down, and Next either hands it to the current page's controller or steps it up. Device
 * notifications arrive on a bus thread and are posted to the window's thread, where alive_ drops
 * any that arrive after the dialog has gone.
 */
#include "upgrade_dialog.h"

#include "about_dialog.h"
#include "builtin_messages.h"
#include "control_ids.h"
#include "page_controls.h"
#include "platform/ui/system_language.h"
#include "resources.h"
#include "text_ids.h"

namespace wizard {

using platform::ui::MessageBoxSpec;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;
using platform::ui::Notify;

CPXTUpgradeDlg::CPXTUpgradeDlg(WizardEnvironment environment)
    : env_(std::move(environment)), session_(env_.library) {
  // An empty language function falls back to the platform default, so every later
  // env_.systemLanguage() call can be made without a check.
  if (!env_.systemLanguage) env_.systemLanguage = [] { return platform::GetSystemDefaultLangID(); };
}

CPXTUpgradeDlg::~CPXTUpgradeDlg() {
  *alive_ = false;
  UnregisterDeviceNotifications();
  session_.package.Free();
}

// Example: with the German offset 98, IDS_RUN_FAILED (168) loads id 266.
std::string CPXTUpgradeDlg::LoadText(int englishId) const { return LoadResourceString(englishId + languageOffset_); }

// Reads the system language again on each call, while LoadText keeps the offset fixed in
// OnInitDialog.
Language CPXTUpgradeDlg::CurrentLanguage() const { return LanguageOf(env_.systemLanguage()); }

void CPXTUpgradeDlg::ErrorBox(int englishId, MessageButtons buttons) {
  MessageBoxSpec params;
  params.text = LoadText(englishId);
  params.title = env_.programName;
  params.icon = MessageIcon::Error;
  params.buttons = buttons;
  window_->ShowMessageBox(params);
}

void CPXTUpgradeDlg::SetBusy(bool on) {
  // Repeated calls with the same value return early, so the wait cursor only changes on a real
  // change.
  if (busy_ == on) return;
  busy_ = on;
  window_->SetWaitCursor(on);
}

// ---- initialisation

void CPXTUpgradeDlg::OnInitDialog(platform::ui::Window& window) {
  window_ = &window;
  session_.Reset();
  runPage_.Reset();
  busy_ = false;
  window_->SetBitmap(IDC_HEADER_BITMAP, IDB_HEADER);

  // Must precede every LoadText below; before this line the offset is 0 and texts come out
  // English.
  languageOffset_ = LanguageOffsetOf(env_.systemLanguage());
  window_->SetCaption(WindowCaption(LanguageOf(env_.systemLanguage())));
  window_->SetLanguage(LanguageCode(TextLanguage()));

  const std::string about = LoadText(IDS_ABOUT_MENU_ITEM);
  // The menu item is added only when the language has a text for it.
  if (!about.empty()) window_->AddSystemMenuItem(IDM_ABOUTBOX, about);
  window_->SetIcon(IDR_MAINFRAME);

  SetControlTexts();
  // No columns means the list has not been built yet; this keeps a second OnInitDialog from
  // registering notifications and adding columns twice.
  if (window_->ColumnCount(IDC_DEVICE_LIST) == 0) {
    RegisterDeviceNotifications();
    devicePage_.CreateList();
    devicePage_.FillList();
  }

  backupPage_.Init();
  packagePage_.Init();

  runPage_.InitControls();
  window_->SetFocus(IDC_DEVICE_LIST);

  ShowStartMessages();
}

void CPXTUpgradeDlg::SetControlTexts() {
  const std::pair<int, int> texts[] = {
      {IDC_HEADING, IDS_HEADING_SELECT_DEVICE}, {IDC_INFO_FRAME, IDS_INFO_FRAME},
      {IDC_BACKUP_CHECK, IDS_BACKUP_QUESTION},  {IDC_ROW_LABELS, IDS_ROW_LABELS},
      {IDC_SEARCH, IDS_BUTTON_SEARCH},          {IDC_NEXT, IDS_BUTTON_NEXT},
      {IDC_HINT, IDS_HINT_NEXT},                {IDC_FINISH, IDS_BUTTON_FINISH},
      {IDC_CANCEL, IDS_BUTTON_CANCEL}};
  for (const auto& [control, text] : texts) window_->SetText(control, LoadText(text));
  window_->SetText(IDC_ROW_FILE, "");
  window_->SetText(IDC_STEP_COUNTER, "");
}

bool CPXTUpgradeDlg::ShowStartMessages() {
  using BoxFn = MessageBoxSpec (*)(Language);
  // The three boxes come in order; the first answer that is not OK aborts the wizard and skips the
  // rest.
  for (BoxFn box : {&IntroBox, &WelcomeBox, &PreparationBox}) {
    if (window_->ShowMessageBox(box(CurrentLanguage())) != platform::ui::kAnswerOk) {
      AbortWizard();
      return false;
    }
  }
  return true;
}

// ---- device-change notifications

void CPXTUpgradeDlg::RegisterDeviceNotifications() {
  if (env_.notifications == nullptr) return;
  // One callback per device class, capturing the class GUID so that OnDeviceChange knows which
  // registration fired.
  auto deliverFor = [this](const std::string& classGuid) {
    // alive is captured as a weak_ptr, so pending callbacks never keep the dialog's flag alive.
    return [this, classGuid, window = window_, alive = std::weak_ptr<bool>(alive_)](std::uint32_t event,
                                                                                 const std::string& path) {
      // Runs on a thread of the bus: the handling belongs on the dialog's thread.
      if (alive.expired()) return;
      // Posting moves the handling onto the dialog's thread; there the flag must still exist and
      // still be true.
      window->Post([this, alive, event, classGuid, path] {
        if (auto a = alive.lock(); a && *a) OnDeviceChange(event, classGuid, path);
      });
    };
  };
  readerNotification_ = env_.notifications->Register(kSmartCardReaderClass, deliverFor(kSmartCardReaderClass));
  usbNotification_ = env_.notifications->Register(kUsbDeviceClass, deliverFor(kUsbDeviceClass));
}

void CPXTUpgradeDlg::UnregisterDeviceNotifications() {
  if (env_.notifications == nullptr) return;
  // A zero handle means not registered, and both are reset to zero, so a second call (Finish, then
  // the destructor) unregisters nothing twice.
  for (std::uint64_t* handle : {&readerNotification_, &usbNotification_}) {
    if (*handle != 0) env_.notifications->Unregister(*handle);
    *handle = 0;
  }
}

// ---- pages

void CPXTUpgradeDlg::ShowPage(int page) {
  // The page's own controls, and none of another page's.
  for (const ControlVisibility& control : ControlsOnEntering(page)) window_->Show(control.id, control.visible);
  // Page numbers outside the switch only get their control visibility applied.
  switch (page) {
    case PAGE_DEVICE: devicePage_.Show(); break;
    case PAGE_PACKAGE: packagePage_.Show(); break;
    case PAGE_NEXT_ENTRY: backupPage_.ShowForNextEntry(); break;
    case PAGE_BACKUP: backupPage_.Show(); break;
    case PAGE_RUN: runPage_.Show(); break;
    case PAGE_AFTER_RUN: runPage_.ShowAfterRun(); break;
    default: break;
  }
}

// ---- commands

void CPXTUpgradeDlg::OnCommand(int controlId, Notify notify) {
  switch (controlId) {
    case IDC_NEXT: Next(); break;
    case IDC_BACK:
      // Back steps the cursor down by one and shows that page, following the numeric order of
      // Page.
      --pageIndex_;
      ShowPage(pageIndex_);
      break;
    case IDC_CANCEL: CancelWizard(); break;
    case IDC_FINISH:
      UnregisterDeviceNotifications();
      EndWizard(platform::ui::kIdOk);
      break;
    case IDC_SEARCH: OnSearch(); break;
    case IDC_PACKAGE_LIST:
      if (notify == Notify::SelectionChanged) packagePage_.OnListChanged();
      break;
    case IDC_BACKUP_LIST:
      if (notify == Notify::SelectionChanged) backupPage_.OnListChanged();
      break;
    case IDC_BACKUP_CHECK: backupPage_.OnCheck(); break;
    default: break;
  }
}

void CPXTUpgradeDlg::Next() {
  // Focus moves off Next before Next is disabled; it stays disabled until a page enables it again.
  window_->SetFocus(IDC_CANCEL);
  window_->Enable(IDC_NEXT, false);
  // The package, backup and after-run pages decide for themselves where Next leads; every other
  // page simply advances by one.
  switch (pageIndex_) {
    case PAGE_PACKAGE: packagePage_.Next(); break;
    case PAGE_BACKUP: backupPage_.Next(); break;
    case PAGE_AFTER_RUN: runPage_.NextAfterRun(); break;
    default:
      ++pageIndex_;
      ShowPage(pageIndex_);
      break;
  }
}

void CPXTUpgradeDlg::OnSearch() {
  // Search means something only on the package and backup pages; on other pages it does nothing.
  if (pageIndex_ == PAGE_PACKAGE) {
    packagePage_.OnSearch();
  } else if (pageIndex_ == PAGE_BACKUP) {
    backupPage_.OnSearch();
  }
}

void CPXTUpgradeDlg::OnListItemChanged(int controlId, int /*row*/, bool selectedNow) {
  if (controlId == IDC_DEVICE_LIST) devicePage_.OnListItemChanged(selectedNow);
}

void CPXTUpgradeDlg::OnTimer(int timerId) { runPage_.OnTimer(timerId); }

void CPXTUpgradeDlg::AbortWizard() {
  UnregisterDeviceNotifications();
  window_->Show(IDC_HINT, false);
  window_->ShowMessageBox(AbortBox(CurrentLanguage(), env_.serviceContact));
  EndWizard(platform::ui::kIdCancel);
}

void CPXTUpgradeDlg::EndWizard(int result) {
  // Set before EndDialog, so once the dialog is ending no new transfer starts.
  wizardEnding_ = true;
  window_->EndDialog(result);
}

void CPXTUpgradeDlg::OnSystemCommand(int commandId) {
  // The low four bits are masked off, so any command id that differs from the about item only in
  // those bits opens the about box.
  if ((commandId & ~0xF) != IDM_ABOUTBOX) return;
  CAboutDlg about;
  window_->RunChildDialog(DialogResource(IDD_ABOUTBOX), about);
}

void CPXTUpgradeDlg::SetStepCounter(int done, int total) {
  // Example: SetStepCounter(1, 3) shows "(1/3)".
  window_->SetText(IDC_STEP_COUNTER, "(" + std::to_string(done) + "/" + std::to_string(total) + ")");
}

}  // namespace wizard
