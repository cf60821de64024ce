#include "upgrade_dialog.h"

#include "about_dialog.h"
#include "builtin_messages.h"
#include "control_ids.h"
#include "platform/text/letter_case.h"
#include "platform/ui/system_language.h"
#include "resources.h"

namespace wizard {

using platform::ui::MessageBoxSpec;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;
using platform::ui::Notify;

CPXTUpgradeDlg::CPXTUpgradeDlg(WizardEnvironment environment)
    : env_(std::move(environment)),
      reader_(env_.library),
      runMonitor_(reader_, timers_, *this, terminal_, package_, loader_) {
  if (!env_.systemLanguage) env_.systemLanguage = [] { return platform::GetSystemDefaultLangID(); };
}

CPXTUpgradeDlg::~CPXTUpgradeDlg() {
  *alive_ = false;
  UnregisterDeviceNotifications();
  package_.Free();
}

std::string CPXTUpgradeDlg::LoadText(int englishId) const { return LoadResourceString(englishId + languageOffset_); }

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
  if (busy_ == on) return;
  busy_ = on;
  window_->SetWaitCursor(on);
}

// ---- initialisation

void CPXTUpgradeDlg::OnInitDialog(platform::ui::Window& window) {
  window_ = &window;
  ResetTerminalAndPackageValues();
  window_->SetBitmap(IDC_HEADER_BITMAP, IDB_HEADER);

  languageOffset_ = LanguageOffsetOf(env_.systemLanguage());
  window_->SetCaption(WindowCaption(LanguageOf(env_.systemLanguage())));
  window_->SetLanguage(LanguageCode(TextLanguage()));

  const std::string about = LoadText(101);
  if (!about.empty()) window_->AddSystemMenuItem(IDM_ABOUTBOX, about);
  window_->SetIcon(IDR_MAINFRAME);

  SetControlTexts();
  ResetRunValues();
  if (window_->ColumnCount(IDC_DEVICE_LIST) == 0) {
    RegisterDeviceNotifications();
    CreateDeviceListColumns();
    FillDeviceList();
  }

  window_->ClearItems(IDC_PACKAGE_LIST);
  package_.values.packageFirmwareBcd = 0xFFFF;
  packagePath_.clear();
  backupPath_.clear();
  ReadConfiguration();

  terminal_.uploadCapability = 0;
  window_->SetText(IDC_STATUS, "");
  window_->Show(IDC_UPLOAD_TEXT, false);
  window_->SetText(IDC_DOWNLOAD_TEXT, "");
  window_->Show(IDC_DOWNLOAD_TEXT, false);
  window_->SetText(IDC_SPINNER, "");
  window_->Show(IDC_SPINNER, false);
  window_->SetRange(IDC_PROGRESS, 0, 100);
  window_->SetPosition(IDC_PROGRESS, 0);

  window_->SetFont(IDC_STATUS, {"Arial", 12, 400});
  window_->SetFocus(IDC_DEVICE_LIST);

  ShowStartMessages();
}

void CPXTUpgradeDlg::ResetTerminalAndPackageValues() {
  terminal_.product.clear();
  terminal_.terminalFirmwareText.clear();
  terminal_.terminalLoaderText.clear();
  terminal_.dottedTerminal = false;
  terminal_.terminalInDfuMode = false;
  terminal_.terminalFirmwareDotted = 0;
  terminal_.terminalLoaderDotted = 0;
  terminal_.terminalNumber = 0xFFFF;
  package_.values.packageFirmwareVersion = 0;
  package_.values.packageLoaderVersion = 0;
  package_.values.packageBuildNumber = 0;
  package_.values.valueList = {};
  busy_ = false;
}

void CPXTUpgradeDlg::SetControlTexts() {
  const std::pair<int, int> texts[] = {{IDC_HEADING, 170}, {IDC_INFO_FRAME, 175}, {IDC_BACKUP_CHECK, 176},
                                       {IDC_ROW_LABELS, 177}, {IDC_SEARCH, 178}, {IDC_NEXT, 179},
                                       {IDC_HINT, 183}, {IDC_FINISH, 181}, {IDC_CANCEL, 182}};
  for (const auto& [control, text] : texts) window_->SetText(control, LoadText(text));
  window_->SetText(IDC_ROW_FILE, "");
  window_->SetText(IDC_STEP_COUNTER, "");
}

void CPXTUpgradeDlg::ResetRunValues() {
  package_.values.packageLoaderBcd = 0;
  terminal_.terminalLoaderBcd = 0;
  terminal_.deviceTypeCode = 0;
  terminal_.partnerBrand = false;
  terminal_.manufacturerData = {};
  package_.Free();
  package_.currentEntry = nullptr;
  runMonitor_.SetRunState(RUN_STATE_IDLE);
  terminal_.selectedRow = 0;
  terminal_.deviceId.clear();
}

void CPXTUpgradeDlg::CreateDeviceListColumns() {
  using platform::ui::ColumnWidth;
  window_->AddColumn(IDC_DEVICE_LIST, LoadText(96));
  window_->AddColumn(IDC_DEVICE_LIST, LoadText(97));
  window_->AddColumn(IDC_DEVICE_LIST, LoadText(98));
  window_->SetColumnWidth(IDC_DEVICE_LIST, 0, {ColumnWidth::Kind::FitHeader, 1});
  window_->SetColumnWidth(IDC_DEVICE_LIST, 1, {ColumnWidth::Kind::HeaderTimes, 4});
  window_->SetColumnWidth(IDC_DEVICE_LIST, 2, {ColumnWidth::Kind::FillRest, 1});
}

void CPXTUpgradeDlg::ReadConfiguration() {
  configuredNames_ = {};
  packagePath_.clear();
  backupPath_.clear();
  std::string text;
  if (ReadConfigFile(env_.configFileName.c_str(), text) != 0) return;
  const std::size_t names = ParseConfiguredNames(text, configuredNames_);
  if (names == 0) return;
  // Each name must match a package list item (its text without the 4-character
  // extension); the list was emptied just before, so any name is reported.
  std::size_t matched = 0;
  for (int item = window_->ItemCount(IDC_PACKAGE_LIST) - 1; item >= 0; --item) {
    std::string stem = window_->ItemText(IDC_PACKAGE_LIST, item);
    stem = stem.size() > 4 ? stem.substr(0, stem.size() - 4) : std::string();
    stem = platform::ToLowerText(stem);
    for (std::size_t n = 0; n < names; ++n) {
      if (configuredNames_[n] == stem) ++matched;
    }
  }
  if (matched < names) ErrorBox(188);
}

bool CPXTUpgradeDlg::ShowStartMessages() {
  using BoxFn = MessageBoxSpec (*)(Language);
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
  auto deliverFor = [this](const std::string& classGuid) {
    return [this, classGuid, window = window_, alive = std::weak_ptr<bool>(alive_)](std::uint32_t event,
                                                                                 const std::string& path) {
      // Runs on a thread of the bus: the handling belongs on the dialog's thread.
      if (alive.expired()) return;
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
  for (std::uint64_t* handle : {&readerNotification_, &usbNotification_}) {
    if (*handle != 0) env_.notifications->Unregister(*handle);
    *handle = 0;
  }
}

// ---- pages

void CPXTUpgradeDlg::ShowPage(int page) {
  switch (page) {
    case PAGE_DEVICE: {
      window_->SetText(IDC_HEADING, LoadText(170));
      window_->Show(IDC_PACKAGE_LIST, false);
      window_->Show(IDC_SEARCH, false);
      window_->Show(IDC_DEVICE_LIST, true);
      const int row = window_->SelectedRow(IDC_DEVICE_LIST);
      if (row < 0) {
        terminal_.selectedRow = 0;
        terminal_.deviceId.clear();
        window_->Enable(IDC_NEXT, false);
        window_->Show(IDC_HINT, false);
      } else {
        terminal_.selectedRow = row + 1;
        terminal_.deviceId = window_->CellText(IDC_DEVICE_LIST, row, 2).substr(0, 16);
        window_->Enable(IDC_NEXT, true);
        window_->Show(IDC_HINT, true);
      }
      break;
    }
    case PAGE_PACKAGE:
      window_->SetText(IDC_HEADING, LoadText(171));
      window_->Show(IDC_DEVICE_LIST, false);
      window_->Show(IDC_BACKUP_LIST, false);
      window_->Show(IDC_BACKUP_CHECK, false);
      window_->Show(IDC_PACKAGE_LIST, true);
      window_->Show(IDC_SEARCH, true);
      window_->Enable(IDC_NEXT, true);
      ApplyModelRule();
      break;
    case PAGE_NEXT_ENTRY:
      window_->SetText(IDC_HEADING, "");
      window_->Show(IDC_DEVICE_LIST, false);
      window_->Show(IDC_BACKUP_LIST, false);
      window_->Show(IDC_BACKUP_CHECK, false);
      window_->Enable(IDC_NEXT, true);
      // Next on the backup choice then goes on to the run of the entry under
      // the cursor rather than reopening the package.
      pageIndex_ = PAGE_BACKUP;
      [[fallthrough]];
    case PAGE_BACKUP: {
      SetBusy(true);
      std::uint32_t attributes = 0;
      if (env_.library.getAttributes) {
        reader_.Attributes(terminal_.deviceId, &attributes);
      }
      SetBusy(false);
      terminal_.uploadCapability = attributes & 2u;
      window_->Show(IDC_PACKAGE_LIST, false);
      if (terminal_.uploadCapability != 0) {
        window_->SetText(IDC_HEADING, LoadText(173));
        window_->Show(IDC_SEARCH, false);
        window_->Show(IDC_BACKUP_CHECK, true);
        const bool ticked = window_->Check(IDC_BACKUP_CHECK) != platform::ui::kUnchecked;
        window_->Show(IDC_BACKUP_LIST, ticked);
        window_->Show(IDC_SEARCH, ticked);
        if (!ticked) backupPath_.clear();
        window_->Enable(IDC_NEXT, true);
        break;
      }
      backupPath_.clear();
      window_->Enable(IDC_NEXT, true);
      ShowRunPage();
      break;
    }
    case PAGE_RUN:
      ShowRunPage();
      break;
    case PAGE_AFTER_RUN:
      window_->SetText(IDC_HEADING, "");
      window_->SetText(IDC_ROW_FILE, "");
      window_->SetText(IDC_STATUS, "");
      window_->SetText(IDC_UPLOAD_TEXT, "");
      window_->Show(IDC_UPLOAD_TEXT, false);
      window_->SetText(IDC_DOWNLOAD_TEXT, "");
      window_->Show(IDC_DOWNLOAD_TEXT, false);
      if (!window_->Text(IDC_ROW_VERSION_AFTER).empty()) {
        window_->SetText(IDC_ROW_VERSION_BEFORE, window_->Text(IDC_ROW_VERSION_AFTER));
      }
      window_->SetText(IDC_ROW_VERSION_AFTER, "");
      window_->SetText(IDC_SPINNER, "");
      window_->Show(IDC_SPINNER, false);
      window_->Show(IDC_CANCEL, true);
      window_->Enable(IDC_CANCEL, false);
      window_->Show(IDC_NEXT, true);
      window_->Show(IDC_HINT, false);
      window_->Show(IDC_FINISH, false);
      window_->Enable(IDC_FINISH, false);
      window_->Show(IDC_STATUS, false);
      window_->SetPosition(IDC_PROGRESS, 0);
      window_->Show(IDC_PROGRESS, false);
      break;
    default:
      break;
  }
}

void CPXTUpgradeDlg::ShowRunPage() {
  window_->SetText(IDC_HEADING, LoadText(174));
  window_->Show(IDC_SEARCH, false);
  if (terminal_.uploadCapability != 0) {
    window_->Show(IDC_BACKUP_CHECK, false);
    window_->Show(IDC_BACKUP_LIST, false);
  }
  runMonitor_.SetRunState(RUN_STATE_RUNNING);
  PackageEntry* entry = package_.CursorEntry();
  if (entry == nullptr) return;
  packagePath_ = entry->name;
  window_->SetText(IDC_ROW_FILE, packagePath_);
  window_->SetText(IDC_ROW_PACKAGE_VERSION, package_.EntryText(*entry));
  RunUpgradeChain(entry);
}

// ---- commands

void CPXTUpgradeDlg::OnCommand(int controlId, Notify notify) {
  switch (controlId) {
    case IDC_NEXT: OnNext(); break;
    case IDC_BACK:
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
      if (notify == Notify::SelectionChanged) OnPackageListChanged();
      break;
    case IDC_BACKUP_LIST:
      if (notify == Notify::SelectionChanged) OnBackupListChanged();
      break;
    case IDC_BACKUP_CHECK: OnBackupCheck(); break;
    default: break;
  }
}

void CPXTUpgradeDlg::OnNext() {
  window_->SetFocus(IDC_CANCEL);
  window_->Enable(IDC_NEXT, false);
  switch (pageIndex_) {
    case PAGE_PACKAGE: NextOnPackagePage(); break;
    case PAGE_BACKUP: NextOnBackupPage(); break;
    case PAGE_AFTER_RUN: NextAfterRun(); break;
    default:
      ++pageIndex_;
      ShowPage(pageIndex_);
      break;
  }
}

void CPXTUpgradeDlg::AbortWizard() {
  UnregisterDeviceNotifications();
  window_->Show(IDC_HINT, false);
  window_->ShowMessageBox(AbortBox(CurrentLanguage(), env_.serviceContact));
  EndWizard(platform::ui::kIdCancel);
}

void CPXTUpgradeDlg::EndWizard(int result) {
  wizardEnding_ = true;
  window_->EndDialog(result);
}

void CPXTUpgradeDlg::OnSystemCommand(int commandId) {
  if ((commandId & ~0xF) != IDM_ABOUTBOX) return;
  CAboutDlg about;
  window_->RunChildDialog(DialogResource(IDD_ABOUTBOX), about);
}

void CPXTUpgradeDlg::SetStepCounter(int done, int total) {
  window_->SetText(IDC_STEP_COUNTER, "(" + std::to_string(done) + "/" + std::to_string(total) + ")");
}

}  // namespace wizard
