/*
 * Opens the package file into a freshly made record and walks its entries through a singly linked
 * list of nodes. The record keeps a cursor node that marks the current entry: ResetCursor moves it
 * to the list head, AdvanceCursor moves it on, and CursorEntry reads it. EntryText asks for an
 * entry's version text and copies whichever version values come back into the shared values. When
 * there is no record, each method returns null, zero, an empty list or false.
 */
#include "package_session.h"

#include "package/package_check.h"
#include "package/version_texts.h"

namespace wizard {

// Each call replaces the previous record, so the old entry list and cursor are gone even when the
// check then fails; a record that cannot be made returns false before the file is touched.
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

// Steps the cursor one node (a null cursor stays null) and counts the nodes from the new position
// on, the new current node included: with three entries and the cursor on the first it returns 2,
// and on the last it returns 0.
int PackageSession::AdvanceCursor() {
  if (!record_) return 0;
  if (record_->cursor != nullptr) record_->cursor = record_->cursor->next;
  int remaining = 0;
  for (const EntryNode* node = record_->cursor; node; node = node->next) ++remaining;
  return remaining;
}

std::string PackageSession::EntryText(const PackageEntry& entry) {
  // Only the fields the result carries are overwritten, so values left by an earlier entry survive
  // in the fields this entry's result leaves empty.
  EntryVersionResult r = ::EntryVersionText(&entry, record_ ? record_->entryList : nullptr);
  if (r.packageFirmwareText) values.packageFirmwareText = *r.packageFirmwareText;
  if (r.packageFirmwareVersion) values.packageFirmwareVersion = *r.packageFirmwareVersion;
  if (r.packageLoaderText) values.packageLoaderText = *r.packageLoaderText;
  if (r.packageLoaderVersion) values.packageLoaderVersion = *r.packageLoaderVersion;
  if (r.packageBuildNumber) values.packageBuildNumber = *r.packageBuildNumber;
  if (r.loaderOnlyEntry) values.loaderOnlyEntry = *r.loaderOnlyEntry;
  return r.text;
}

}  // namespace wizard
