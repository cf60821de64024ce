// The opened package as the dialog holds it: the record (owned), its cursor
// and the values the pages read from its entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "package/package.h"

namespace session {

struct PackageValues {
  std::uint16_t packageFirmwareBcd = 0xFFFF;  // 0xFFFF: none read
  std::uint16_t packageLoaderBcd = 0;
  std::uint32_t packageFirmwareVersion = 0;
  std::uint32_t packageLoaderVersion = 0;
  bool loaderOnlyEntry = false;
  std::uint32_t packageBuildNumber = 0;
  std::array<std::uint32_t, 9> valueList{};
  std::string packageFirmwareText;
  std::string packageLoaderText;
};

class PackageSession {
 public:
  // Frees the previous package and runs the package check on path. A package
  // that fails the check stays held (unused) until the next open or the end.
  bool Open(const std::string& path);
  // Holds a package read elsewhere (already checked by the caller).
  void Adopt(PackageHandle record) { record_ = std::move(record); }
  void Free() { record_.reset(); }
  bool IsOpen() const { return record_ != nullptr; }
  const PackageRecord* Record() const { return record_.get(); }
  PackageRecord* MutableRecord() { return record_.get(); }

  std::size_t EntryCount() const;
  // Cursor := the first node; returns its entry or null for an empty list.
  PackageEntry* ResetCursor();
  PackageEntry* CursorEntry() const;
  // Moves the cursor on by one node; returns the nodes from there to the end.
  int AdvanceCursor();

  // The run page's text of an entry; sets the package values it reads.
  std::string EntryText(const PackageEntry& entry);
  // The versions of currentEntry that the package page keeps: the PPU
  // header's build number and value list for a dotted-version terminal, the
  // suffix's BCD firmware and the loader word for any other. 0, or the
  // reader's failure (the caller warns and forgets currentEntry).
  std::uint32_t ReadFirstEntryVersions(bool dottedTerminal);

  PackageValues values;
  int packageRunCount = 0;
  PackageEntry* currentEntry = nullptr;

 private:
  PackageHandle record_;
};

}  // namespace session
