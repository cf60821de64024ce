// In-memory catalogs, packages and terminals for the check chain's tests.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "package/chain_checks.h"
#include "ppu/test_image.h"

namespace chainfix {

// A catalog record whose texts and version lists this object owns.
class Catalog {
 public:
  // Every text and version is copied into the object, so the caller's strings may go. A null
  // terminal type or catalog version leaves that field null.
  Catalog(const char* terminalType, const std::vector<std::string>& loaders, const std::vector<std::string>& firmware,
          const char* catalogVersion = "2.0") {
    record_.catalogVersion = Own(catalogVersion);
    record_.terminalType = Own(terminalType);
    record_.bootloaderVersions = List(loaders);
    record_.firmwareVersions = List(firmware);
  }
  // A copy's record would still point into the original's deques, so copying is removed.
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;
  CatalogRecord* get() { return &record_; }

 private:
  // A deque keeps element addresses when elements are appended, so each char pointer handed to the
  // record stays valid as long as the object lives.
  char* Own(const char* text) {
    if (text == nullptr) return nullptr;
    return texts_.emplace_back(text).data();
  }
  VersionNode* List(const std::vector<std::string>& versions) {
    VersionNode* first = nullptr;
    // Each node goes in front of the previous one, so the list runs in reverse: {"a", "b"} gives b
    // then a, as the catalog reader builds it.
    for (const std::string& version : versions) first = &nodes_.emplace_back(VersionNode{Own(version.c_str()), first});
    return first;
  }
  std::deque<std::string> texts_;
  std::deque<VersionNode> nodes_;
  CatalogRecord record_{};
};

// A package in memory: one entry per (name, Type) in list order, each with a
// PPU header image; the cursor starts at the first entry.
class Package {
 public:
  // Every entry gets an image built from the same firmwareImage, whatever its Type. name.copy
  // leaves the last byte of the value-initialized name as its terminating NUL.
  Package(CatalogRecord* catalog, const std::vector<std::pair<std::string, const char*>>& entries,
          const ppu::ImageSpec& firmwareImage = {}) {
    record_.catalog = catalog;
    EntryNode* previous = nullptr;
    for (const auto& [name, type] : entries) {
      images_.push_back(ppu::MakeTestImage(firmwareImage));
      infos_.push_back(EntryInfo{nullptr, nullptr, const_cast<char*>(type)});
      PackageEntry& entry = entries_.emplace_back();
      name.copy(entry.name, sizeof entry.name - 1);
      entry.kind = ENTRY_KIND_FILE;
      entry.data = images_.back().data();
      entry.size = static_cast<int32_t>(images_.back().size());
      entry.info = &infos_.back();
      EntryNode& node = nodes_.emplace_back(EntryNode{&entry, nullptr});
      (previous != nullptr ? previous->next : record_.entryList) = &node;
      previous = &node;
    }
    record_.cursor = record_.entryList;
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  PackageRecord* get() { return &record_; }
  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::deque<ppu::Bytes> images_;
  std::deque<EntryInfo> infos_;
  std::deque<PackageEntry> entries_;
  std::deque<EntryNode> nodes_;
  PackageRecord record_{};
};

// Firmware and loader come packed as ppu::DottedVersion values. The device type code is 530.
inline ChainTerminal DottedTerminal(uint32_t firmware, uint32_t loader) {
  ChainTerminal terminal;
  terminal.productText = "NOVTM VOXA 530 RTM V 0.0.0 V.0.0.0";
  terminal.dottedTerminal = true;
  terminal.deviceTypeCode = 530;
  terminal.terminalFirmwareDotted = firmware;
  terminal.terminalLoaderDotted = loader;
  return terminal;
}

// The versions are 16-bit BCD, such as 0x0320 for 3.20. dottedTerminal and deviceTypeCode stay at
// ChainTerminal's defaults, so a test that needs a code sets it.
inline ChainTerminal BcdTerminal(uint16_t firmware, uint16_t loader) {
  ChainTerminal terminal;
  terminal.productText = "NOVTM VOXA 530 V.03.20";
  terminal.terminalFirmwareBcd = firmware;
  terminal.terminalLoaderBcd = loader;
  return terminal;
}

}  // namespace chainfix
