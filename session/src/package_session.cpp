/*
 * Holds a package record with a cursor over its entry list, one entry per run, together with the
 * package's version values read from its entries. Open replaces the record, and ResetCursor and
 * AdvanceCursor walk the list. EntryText and ReadFirstEntryVersions fill the values that the
 * monitor and the check chain read.
 */
#include "session/package_session.h"

#include <algorithm>
#include <iterator>

#include "package/image_versions.h"
#include "package/package_check.h"
#include "package/version_texts.h"

namespace session {

bool PackageSession::Open(const std::string& path) {
  record_ = MakePackageRecord();
  if (!record_) return false;
  return CheckPackage(path.c_str(), record_.get());
}

std::size_t PackageSession::EntryCount() const {
  std::size_t count = 0;
  for (const EntryNode* node = record_ ? record_->entryList : nullptr; node; node = node->next) ++count;
  return count;
}

PackageEntry* PackageSession::ResetCursor() {
  if (!record_) return nullptr;
  record_->cursor = record_->entryList;
  return record_->cursor ? record_->cursor->entry : nullptr;
}

PackageEntry* PackageSession::CursorEntry() const {
  return record_ && record_->cursor ? record_->cursor->entry : nullptr;
}

// Steps the cursor one node on and counts the nodes from its new position: with three entries and
// the cursor on the first, it returns 2; from the last, it returns 0.
int PackageSession::AdvanceCursor() {
  if (!record_) return 0;
  if (record_->cursor != nullptr) record_->cursor = record_->cursor->next;
  int remaining = 0;
  for (const EntryNode* node = record_->cursor; node; node = node->next) ++remaining;
  return remaining;
}

// Only the values the result carries overwrite the session's; the others keep what earlier calls
// left.
std::string PackageSession::EntryText(const PackageEntry& entry) {
  EntryVersionResult r = ::EntryVersionText(&entry, record_ ? record_->entryList : nullptr);
  if (r.packageFirmwareText) values.packageFirmwareText = *r.packageFirmwareText;
  if (r.packageFirmwareVersion) values.packageFirmwareVersion = *r.packageFirmwareVersion;
  if (r.packageLoaderText) values.packageLoaderText = *r.packageLoaderText;
  if (r.packageLoaderVersion) values.packageLoaderVersion = *r.packageLoaderVersion;
  if (r.packageBuildNumber) values.packageBuildNumber = *r.packageBuildNumber;
  if (r.loaderOnlyEntry) values.loaderOnlyEntry = *r.loaderOnlyEntry;
  return r.text;
}

// Returns 1006 when there is no current entry. A BCD terminal gets its versions from the image. A
// dotted one gets the build number and value list only when the header word marks a PPU header;
// otherwise the values stay and the header read's result is returned.
std::uint32_t PackageSession::ReadFirstEntryVersions(bool dottedTerminal) {
  if (currentEntry == nullptr) return 1006;
  const PackageEntry& entry = *currentEntry;
  if (!dottedTerminal) {
    std::uint16_t productId = 0;
    return ReadImageVersions(&entry, &values.packageFirmwareBcd, &values.packageLoaderBcd, &productId, nullptr);
  }
  std::uint32_t word = 0;
  std::uint32_t result = ReadHeaderWord(entry.data, entry.size, &word);
  if (result == 0 && HasPpuHeader(word)) {
    ImageHeader header;
    result = ReadImageHeader(entry.data, entry.size, word, &header);
    if (result == 0) {
      values.packageBuildNumber = header.buildNumber;
      std::copy(std::begin(header.values), std::end(header.values), values.valueList.begin());
    }
  }
  return result;
}

}  // namespace session
