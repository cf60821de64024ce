// ppu-pack list / verify: the package as the product's own reader sees it.
#include <cstdio>
#include <iostream>

#include "package/image_versions.h"
#include "package/package_check.h"
#include "ppu_pack.h"

namespace {

// Catalog and entry strings may be null. A missing one prints as "(none)".
const char* OrNone(const char* text) { return text != nullptr ? text : "(none)"; }

// Walks the singly linked chain until next is null. An empty chain prints " (none)" once.
void PrintVersionList(const char* title, const VersionNode* node) {
  std::cout << "  " << title << ":";
  if (node == nullptr) std::cout << " (none)";
  for (; node != nullptr; node = node->next) std::cout << ' ' << node->text;
  std::cout << '\n';
}

void PrintCatalog(const CatalogRecord& catalog) {
  std::cout << "Catalog\n"
            << "  Catalog version: " << OrNone(catalog.catalogVersion) << '\n'
            << "  PPU Header version: " << OrNone(catalog.ppuHeaderVersion) << '\n'
            << "  DFU files have PPU header: " << catalog.dfuFilesHavePpuHeader << '\n'
            << "  Company: " << OrNone(catalog.company) << '\n'
            << "  Subject: " << OrNone(catalog.subject) << '\n'
            << "  Terminal type: " << OrNone(catalog.terminalType) << '\n';
  PrintVersionList("Bootloader supported versions", catalog.bootloaderVersions);
  PrintVersionList("Firmware supported versions", catalog.firmwareVersions);
  PrintVersionList("Alternate pretreatment for bootloader", catalog.alternatePretreatmentVersions);
}

void PrintImage(const PackageEntry& entry) {
  uint32_t word = 0;
  ImageHeader header;
  // A return code of 0 means success. The header word is read first because ReadImageHeader needs
  // it to find the header fields.
  uint32_t code = ReadHeaderWord(entry.data, entry.size, &word);
  if (code == 0) code = ReadImageHeader(entry.data, entry.size, word, &header);
  // A failure in either read gives the same single line, and the header fields are not printed.
  if (code != 0) {
    std::cout << "    image: unexpected firmware format\n";
  } else if (HasPpuHeader(word)) {
    std::cout << "    PPU header kind " << PpuHeaderKind(word) << ": firmware " << header.firmwareText << ", loader "
              << header.loaderText << ", build " << header.buildNumber << '\n';
  } else {
    std::cout << "    older layout, selector " << LayoutSelector(word) << ": firmware " << header.firmwareText
              << ", loader " << header.loaderText << '\n';
  }
  uint16_t firmwareBcd = 0, loaderBcd = 0, productId = 0;
  // The suffix is read independently of the header, so its line is printed even when the header
  // line reported a failure.
  uint32_t suffix = ReadImageVersions(&entry, &firmwareBcd, &loaderBcd, &productId, nullptr);
  char line[96];
  // A non-zero result is printed as the reason instead of the suffix's fields.
  if (suffix == 0)
    std::snprintf(line, sizeof line, "    DFU suffix: bcdDevice 0x%04x, idProduct 0x%04x", firmwareBcd, productId);
  else
    std::snprintf(line, sizeof line, "    DFU suffix: missing or not BCD (%u)", suffix);
  std::cout << line << '\n';
}

void PrintEntries(const PackageRecord& package) {
  std::cout << "Entries in transfer order\n";
  int index = 1;
  // The index starts at 1 and advances with each node, in the list's order.
  for (const EntryNode* node = package.entryList; node != nullptr; node = node->next, ++index) {
    const PackageEntry& entry = *node->entry;
    std::cout << "  " << index << ". " << entry.name << "  type " << OrNone(entry.info->type) << ", subject "
              << OrNone(entry.info->subject) << ", " << entry.size << " bytes\n";
    PrintImage(entry);
  }
  // An empty entry list still gets a line under the heading.
  if (package.entryList == nullptr) std::cout << "  (none)\n";
}

}  // namespace

int RunShow(const Arguments& arguments, bool listContents) {
  // Exactly one operand, the package path, is taken. listContents only picks which command name
  // the message uses.
  if (arguments.size() != 1) return Refuse(listContents ? "list needs one package file" : "verify needs one package file");
  const std::string& path = arguments.front();
  PackageHandle package = MakePackageRecord();
  // A null handle is treated as failed allocation.
  if (!package) return Refuse("out of memory");
  // CheckPackageVerdict fills package. Nothing from it is printed unless the verdict is Accepted.
  PackageVerdict verdict = CheckPackageVerdict(path.c_str(), package.get());
  if (verdict != PackageVerdict::Accepted) return Refuse(path + " refused: " + DescribeVerdict(verdict));
  if (listContents) {
    // The catalog may be absent. Entries are printed either way.
    if (package->catalog != nullptr) PrintCatalog(*package->catalog);
    PrintEntries(*package);
  } else {
    // verify prints one line and relies on the verdict alone.
    std::cout << path << ": signature verified, catalog and entries read\n";
  }
  return 0;
}
