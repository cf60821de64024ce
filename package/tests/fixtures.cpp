/*
 * Builds signed test packages with the development keys, writes them into one scratch folder per
 * test process, and checks them. The content-key setting is put into the environment during static
 * initialisation, before any test runs, so ContentKey can load the key from it. Both keys are
 * loaded on first use and kept for the rest of the process. The usual path is PackageBytes, then
 * Write under the name the bytes were made for, then Check, which runs both check calls. Writer
 * errors become exceptions, which fail the calling test.
 */
#include "fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fixture {
namespace {

// Every test binary reads the development content key.
const bool kKeySettingSet = [] {
  setenv(CONTENT_KEY_FILE_SETTING, VOXA_TEST_CONTENT_KEY, 1);
  return true;
}();

}  // namespace

const unsigned char* ContentKey() {
  static unsigned char key[CONTENT_KEY_SIZE];
  // A failed load is remembered, so every later call throws as well, not just the first.
  static const bool loaded = BuildContentKey(key);
  if (!loaded) throw std::runtime_error("development content key not readable");
  return key;
}

EVP_PKEY* SigningKey() {
  // If the lambda throws, the static stays uninitialised and the next call tries again. The
  // returned pointer belongs to the static key and is not freed by the caller.
  static ppu::SigningKey key = [] {
    std::string error;
    ppu::SigningKey loaded = ppu::LoadSigningKey(VOXA_TEST_SIGNING_KEY, &error);
    if (!loaded) throw std::runtime_error(error);
    return loaded;
  }();
  return key.get();
}

std::string ScratchPath(const std::string& fileName) {
  // Removed with everything in it when the test process ends.
  struct Folder {
    std::filesystem::path path;
    // The process id keeps concurrent test processes apart. The destructor runs at exit and
    // ignores errors so that it cannot throw.
    Folder() : path(std::filesystem::temp_directory_path() / ("voxa-package-test-" + std::to_string(getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return (folder.path / fileName).string();
}

ppu::Bytes Text(const std::string& text) { return ppu::Bytes(text.begin(), text.end()); }

ppu::Bytes FirmwareImage(uint32_t dottedFirmware) {
  ppu::ImageSpec params;
  params.firmwareVersion = dottedFirmware;
  params.buildNumber = 42;
  return ppu::MakeTestImage(params);
}

std::string Catalog(const std::vector<std::pair<std::string, std::string>>& files, const std::string& extraMembers) {
  std::string list;
  for (const auto& [name, type] : files) {
    if (!list.empty()) list += ", ";
    // Names and types go in unescaped, so they must not contain quotes. For example, {{"fw",
    // "Firmware"}} yields the element {"File name": "fw", "Type": "Firmware", "Subject": "image
    // fw"}.
    list += R"({"File name": ")" + name + R"(", "Type": ")" + type + R"(", "Subject": "image )" + name + R"("})";
  }
  std::string catalog = R"({"Catalog version": "2.0", )";
  if (!extraMembers.empty()) catalog += extraMembers + ", ";
  return catalog + R"("File list": [)" + list + "]}";
}

ppu::Bytes PackageBytes(const std::string& fileName, const std::string& catalog,
                        const std::vector<ppu::ImageFile>& images) {
  ppu::Bytes bytes;
  std::string error;
  if (!ppu::BuildPackage(Text(catalog), images, fileName, ContentKey(), SigningKey(), &bytes, &error))
    throw std::runtime_error(error);
  return bytes;
}

// Assumes the package already ends in a SIGNATURE_SIZE-byte signature block. The result carries a
// valid signature over whatever the other bytes now hold.
void Resign(ppu::Bytes* package) {
  package->resize(package->size() - SIGNATURE_SIZE);
  std::string error;
  if (!ppu::AppendSignature(package, SigningKey(), &error)) throw std::runtime_error(error);
}

std::string Write(const std::string& fileName, const ppu::Bytes& bytes) {
  std::string path = ScratchPath(fileName);
  std::string error;
  if (!ppu::WriteFile(path, bytes, &error)) throw std::runtime_error(error);
  return path;
}

Checked Check(const std::string& path) {
  // The verdict is taken with a separate fresh record, so checked.package holds only what
  // CheckPackage parsed. NoPath is only a starting value that is overwritten below.
  Checked checked{false, PackageVerdict::NoPath, MakePackageRecord()};
  checked.accepted = CheckPackage(path.c_str(), checked.package.get());
  checked.verdict = CheckPackageVerdict(path.c_str(), MakePackageRecord().get());
  return checked;
}

Checked CheckPackageBytes(const std::string& fileName, const ppu::Bytes& bytes) {
  return Check(Write(fileName, bytes));
}

std::vector<std::string> EntryNames(const PackageRecord& package) {
  std::vector<std::string> names;
  for (const EntryNode* node = package.entryList; node != nullptr; node = node->next)
    names.emplace_back(node->entry->name);
  return names;
}

std::vector<std::string> VersionTexts(const VersionNode* list) {
  std::vector<std::string> texts;
  for (; list != nullptr; list = list->next) texts.emplace_back(list->text);
  return texts;
}

}  // namespace fixture
