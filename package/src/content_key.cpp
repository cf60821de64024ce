// The content key: a secret read from the key file the setting names, never
// compiled in and never shown.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "crypto.h"
#include "package/package_check.h"
#include "system_files.h"

namespace {

// Installed layout: <prefix>/bin/<program> and <prefix>/<this path>. The
// build tree mirrors it for programs one folder below the build root.
constexpr char kDefaultKeyBelowPrefix[] = VOXA_DEFAULT_CONTENT_KEY_RELATIVE;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ContentKeyFilePath() {
  const char* setting = std::getenv(CONTENT_KEY_FILE_SETTING);
  if (setting != nullptr && *setting != '\0') return setting;
  std::string directory = system_files::ProgramDirectory();
  if (directory.empty()) return {};
  return directory + "/../" + kDefaultKeyBelowPrefix;
}

bool BuildContentKey(unsigned char* out) {
  if (out == nullptr) return false;
  std::string path = ContentKeyFilePath();
  if (path.empty()) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // 64 hexadecimal digits, then nothing but white space.
  std::array<char, 2 * CONTENT_KEY_SIZE + 64> text{};
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  auto length = static_cast<std::size_t>(file.gcount());
  bool good = length >= 2 * CONTENT_KEY_SIZE && length < text.size();
  std::array<unsigned char, CONTENT_KEY_SIZE> key{};
  for (std::size_t i = 0; good && i < CONTENT_KEY_SIZE; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    good = high >= 0 && low >= 0;
    key[i] = static_cast<unsigned char>(good ? high * 16 + low : 0);
  }
  for (std::size_t i = 2 * CONTENT_KEY_SIZE; good && i < length; ++i)
    good = std::isspace(static_cast<unsigned char>(text[i])) != 0;
  if (good) std::copy(key.begin(), key.end(), out);
  crypto::Cleanse(text.data(), text.size());
  crypto::Cleanse(key.data(), key.size());
  return good;
}

EntryKeys::~EntryKeys() {
  crypto::Cleanse(contentKey, sizeof contentKey);
  crypto::Cleanse(nameDigest, sizeof nameDigest);
}

bool BuildEntryKeys(const char* packageName, EntryKeys* keys) {
  return keys != nullptr && DigestFileName(packageName, keys->nameDigest) && BuildContentKey(keys->contentKey);
}
