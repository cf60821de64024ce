/*
 * Supports the wizard tests. RecordingNotifications keeps registrations in two parallel lists, the
 * GUIDs and the handle/callback pairs, and passes each delivered event to every callback still
 * registered. Harness ties an environment to the exported device library, those notifications and
 * a language getter, then opens the dialog on a scripted window. TempDir gives a scratch folder,
 * and WritePackage builds a catalog and a package signed with the test keys.
 */
#include "support/wizard_harness.h"

#include <fstream>
#include <random>
#include <sstream>

#include "ppu/package_writer.h"
#include "ppu/test_image.h"
#include "resources.h"

namespace wizard::testing {

std::uint64_t RecordingNotifications::Register(const std::string& classGuid, Callback callback) {
  registered.push_back(classGuid);
  callbacks_.emplace_back(next_, std::move(callback));
  // Handles start at 1 and rise by one per registration, so none is reused.
  return next_++;
}

void RecordingNotifications::Unregister(std::uint64_t handle) {
  ++unregistered;
  for (std::size_t i = 0; i < callbacks_.size(); ++i) {
    if (callbacks_[i].first == handle) {
      callbacks_.erase(callbacks_.begin() + static_cast<std::ptrdiff_t>(i));
      // registered and callbacks_ share positions, so both are erased at the same index; an
      // unknown handle still increments unregistered but removes nothing.
      registered.erase(registered.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void RecordingNotifications::Deliver(std::uint32_t event, const std::string& path) {
  // Callbacks run in registration order, each with the same event and path.
  for (auto& [handle, callback] : callbacks_) callback(event, path);
}

Harness::Harness(std::uint16_t language) : langId(language) {
  environment.library = ExportedDeviceLibrary();
  environment.notifications = &notifications;
  // The lambda reads langId on each call, so setting langId after construction changes the
  // language the dialog sees.
  environment.systemLanguage = [this] { return langId; };
  environment.configFileName = "/nonexistent/PXTUpgrade.ini";
}

void Harness::Open() {
  dialog = std::make_unique<CPXTUpgradeDlg>(environment);
  window = platform::ui::OpenScripted(DialogResource(IDD_PXTUPGRADE_DIALOG), *dialog, script);
}

std::vector<std::string> Harness::BoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& box : script->messageBoxes) texts.push_back(box.params.text);
  return texts;
}

TempDir::TempDir() {
  std::random_device random;
  // A random number in the name keeps concurrent tests apart; a name clash is not checked.
  path = std::filesystem::temp_directory_path() / ("wizard_test_" + std::to_string(random()));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

namespace {

std::vector<unsigned char> ContentKey() {
  std::ifstream file(VOXA_TEST_CONTENT_KEY);
  std::string hex;
  file >> hex;
  std::vector<unsigned char> key;
  // Two hex digits make one byte; an odd trailing digit is dropped, and a missing file gives an
  // empty key.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    key.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return key;
}

}  // namespace

std::string WritePackage(const std::filesystem::path& dir, const std::string& fileName,
                         const std::string& terminalType, const std::vector<PackageFile>& files,
                         const std::string& catalogVersion) {
  std::ostringstream catalog;
  catalog << "{\"Catalog version\": \"" << catalogVersion
          << "\", \"Terminal information\": {\"Terminal type\": \"" << terminalType
          << "\", \"Firmware supported versions\": [{\"Version\": \"3.19\"}]}, \"File list\": [";
  std::vector<ppu::ImageFile> images;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Every entry after the first is preceded by a comma.
    catalog << (i ? "," : "") << "{\"File name\": \"" << files[i].name << "\", \"Type\": \"" << files[i].type
            << "\", \"Subject\": \"test\"}";
    images.push_back({files[i].name, files[i].image});
  }
  catalog << "]}";
  const std::string text = catalog.str();
  std::string error;
  auto signingKey = ppu::LoadSigningKey(VOXA_TEST_SIGNING_KEY, &error);
  const std::vector<unsigned char> key = ContentKey();
  ppu::Bytes package;
  // The file is written only when the signing key loads, the content key has exactly 32 bytes and
  // the build succeeds; otherwise the result is an empty path.
  if (!signingKey || key.size() != 32 ||
      !ppu::BuildPackage(ppu::Bytes(text.begin(), text.end()), images, fileName, key.data(), signingKey.get(),
                         &package, &error) ||
      !ppu::WriteFile((dir / fileName).string(), package, &error)) {
    return {};
  }
  return (dir / fileName).string();
}

std::vector<unsigned char> OlderLayoutImage(std::uint16_t firmwareBcd, std::uint16_t loaderBcd) {
  ppu::ImageSpec params;
  params.layout = ppu::ImageLayout::Older0;
  params.firmwareVersion = firmwareBcd;
  params.loaderVersion = loaderBcd;
  // bcdDevice takes the firmware version, so the DFU suffix carries it.
  params.bcdDevice = firmwareBcd;
  return ppu::MakeTestImage(params);
}

}  // namespace wizard::testing
