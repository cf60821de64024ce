// Which entry each run transfers, the loader mode, and the checks together.
#include <gtest/gtest.h>

#include <functional>

#include "chain_fixtures.h"

namespace {

using chainfix::Catalog;
using chainfix::DottedTerminal;
using chainfix::Package;

// Pretreatment, Bootloader and two Firmware entries, in that order.
const std::vector<std::pair<std::string, const char*>> kPBFF = {
    {"P", "Pretreatment"}, {"B", "Bootloader"}, {"F1", "Firmware"}, {"F2", "Firmware"}};

struct Runs {
  // Names of the entries handed over, in transfer order.
  std::vector<std::string> transferred;
  std::vector<int32_t> stepCounter;  // packageRunCount whenever an entry was passed over
  int32_t runCount = 0;
};

// Runs a package as the wizard does: each run selects from the cursor; when
// entries are passed over the chain runs again on the Firmware entry; a
// transfer moves the cursor on (the run monitor). loaderUpdateNeeded gives
// the version check's verdict before the n-th transfer.
Runs RunAll(Package& package, const std::function<bool(int)>& loaderUpdateNeeded) {
  Runs runs;
  // The count starts as if every entry would be sent, and SelectEntry lowers it when entries are
  // passed over.
  runs.runCount = package.EntryCount();
  PackageRecord* record = package.get();
  while (record->cursor != nullptr) {
    EntryNode* node = nullptr;
    // The verdict is asked with n = transfers so far, so a test can change it between entries, for
    // instance once the bootloader has gone.
    uint32_t code = SelectEntry(record->cursor->entry, loaderUpdateNeeded(static_cast<int>(runs.transferred.size())),
                                record, &runs.runCount, &node);
    // SelectEntry has already moved the cursor onto the returned Firmware node. The loop records
    // the lowered count and selects again from there without transferring.
    if (code == UPG_R_FIRMWARE_NEXT) {
      EXPECT_EQ(record->cursor, node);
      runs.stepCounter.push_back(runs.runCount);
      continue;
    }
    // Any other nonzero code fails the test and ends the run.
    EXPECT_EQ(code, 0u);
    if (code != 0) break;
    runs.transferred.push_back(record->cursor->entry->name);
    // Advancing past a finished transfer is the run monitor's part.
    record->cursor = record->cursor->next;
  }
  return runs;
}

TEST(SelectEntryTest, LoaderListedSendsTheFirmwareEntriesOnly) {
  Catalog catalog("530", {}, {});
  Package package(catalog.get(), kPBFF);
  // With the loader listed, P and B are passed over once at the start, and the count drops from 4
  // to the two Firmware entries.
  Runs runs = RunAll(package, [](int) { return false; });
  EXPECT_EQ(runs.transferred, (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(runs.stepCounter, (std::vector<int32_t>{2}));  // "1/2"
  EXPECT_EQ(runs.runCount, 2);
}

TEST(SelectEntryTest, LoaderNotListedSendsEveryEntry) {
  Catalog catalog("530", {}, {});
  Package package(catalog.get(), kPBFF);
  // When every verdict asks for a new loader, nothing is passed over and the count stays at the
  // entry count.
  Runs runs = RunAll(package, [](int) { return true; });
  EXPECT_EQ(runs.transferred, (std::vector<std::string>{"P", "B", "F1", "F2"}));
  EXPECT_TRUE(runs.stepCounter.empty());
  EXPECT_EQ(runs.runCount, 4);
}

TEST(SelectEntryTest, NewLoaderListedAfterTheBootloaderChangesNothing) {
  Catalog catalog("530", {}, {});
  Package package(catalog.get(), kPBFF);
  // From the third run on, the loader that B brought is listed.
  Runs runs = RunAll(package, [](int transferredSoFar) { return transferredSoFar < 2; });
  // By the third run the cursor is already past P and B, so the changed verdict has nothing left
  // to pass over.
  EXPECT_EQ(runs.transferred, (std::vector<std::string>{"P", "B", "F1", "F2"}));
  EXPECT_EQ(runs.runCount, 4);
}

TEST(SelectEntryTest, LoaderListedAfterThePretreatmentPassesOverTheBootloader) {
  Catalog catalog("530", {}, {});
  Package package(catalog.get(), kPBFF);
  // After P has gone the loader counts as listed, so only B is passed over. The count becomes 3:
  // P, already sent, plus F1 and F2.
  Runs runs = RunAll(package, [](int transferredSoFar) { return transferredSoFar < 1; });
  EXPECT_EQ(runs.transferred, (std::vector<std::string>{"P", "F1", "F2"}));
  EXPECT_EQ(runs.stepCounter, (std::vector<int32_t>{3}));
}

TEST(SelectEntryTest, NoFirmwareAfterTheCursor) {
  Catalog catalog("530", {}, {});
  Package package(catalog.get(), {{"P", "Pretreatment"}, {"B", "Bootloader"}});
  int32_t runCount = 2;
  EntryNode* node = nullptr;
  PackageRecord* record = package.get();
  EntryNode* start = record->cursor;
  // Starting from P, with only a Bootloader after it and no new loader needed, there is no
  // Firmware to move to. The call gives UPG_E_NO_DOWNLOAD, leaves node null and the cursor where
  // it was, and sets the count to 0.
  EXPECT_EQ(SelectEntry(start->entry, false, record, &runCount, &node), UPG_E_NO_DOWNLOAD);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(record->cursor, start);
  EXPECT_EQ(runCount, 0);
  // A null package record is UPG_E_GENERIC.
  EXPECT_EQ(SelectEntry(start->entry, false, nullptr, &runCount, &node), UPG_E_GENERIC);
}

TEST(EntryNeededTest, FirmwareAlwaysOthersOnlyForANewLoader) {
  EntryInfo firmware{nullptr, nullptr, const_cast<char*>("Firmware")};
  EntryInfo bootloader{nullptr, nullptr, const_cast<char*>("Bootloader")};
  EntryInfo lowerCase{nullptr, nullptr, const_cast<char*>("firmware")};
  PackageEntry f{}, b{}, l{};
  f.info = &firmware;
  b.info = &bootloader;
  l.info = &lowerCase;
  // Firmware is needed whatever the verdict, and Bootloader only when a new loader is needed. The
  // Type is matched exactly, so "firmware" is not taken as Firmware.
  EXPECT_TRUE(EntryNeeded(&f, false));
  EXPECT_FALSE(EntryNeeded(&b, false));
  EXPECT_TRUE(EntryNeeded(&b, true));
  EXPECT_FALSE(EntryNeeded(&l, false));
}

TEST(CheckLoaderModeTest, Table) {
  struct Case {
    const char* what;
    bool dotted;
    bool dfuMode;
    bool loaderSupported;
    uint32_t terminalBuild;
    uint32_t packageBuild;
    uint32_t packageFirmware;
    uint32_t result;
    bool updateNeededAfter;
  };
  // fw is nonzero so the package firmware counts as known. One row passes 0 instead.
  const uint32_t fw = ppu::DottedVersion(3, 6, 0);
  // Every application-mode row passes. In DFU mode an unlisted loader fails with
  // UPG_E_LOADER_MODE, unless the terminal's and the package's builds are equal and nonzero and
  // the package firmware is known. That case passes and clears loaderUpdateNeeded. Equal builds
  // leave the flag set on a BCD terminal or when the build is 0.
  const Case cases[] = {
      {"application mode", true, false, false, 0, 0, fw, 0, true},
      {"DFU mode, loader listed", true, true, true, 0, 0, fw, 0, false},
      {"DFU mode, loader not listed", true, true, false, 0, 0, fw, UPG_E_LOADER_MODE, true},
      {"same build passes and needs no loader", true, true, false, 4711, 4711, fw, 0, false},
      {"other build", true, true, false, 4711, 4712, fw, UPG_E_LOADER_MODE, true},
      {"same build, terminal build unknown", true, false, false, 0, 0, fw, 0, true},
      {"same build, package firmware unknown", true, true, false, 4711, 4711, 0, UPG_E_LOADER_MODE, true},
      {"same build only counts for dotted terminals", false, false, false, 4711, 4711, fw, 0, true},
  };
  for (const Case& c : cases) {
    ChainTerminal terminal = DottedTerminal(0, 0);
    terminal.dottedTerminal = c.dotted;
    terminal.terminalInDfuMode = c.dfuMode;
    terminal.terminalBuildNumber = c.terminalBuild;
    // The state starts as CheckSupportedVersions leaves it, with loaderUpdateNeeded the opposite
    // of loaderSupported.
    LoaderState loader{c.loaderSupported, !c.loaderSupported};
    EXPECT_EQ(CheckLoaderMode(terminal, c.packageBuild, c.packageFirmware, &loader), c.result) << c.what;
    EXPECT_EQ(loader.loaderUpdateNeeded, c.updateNeededAfter) << c.what;
  }
  // A null LoaderState is UPG_E_GENERIC.
  EXPECT_EQ(CheckLoaderMode(ChainTerminal{}, 0, 0, nullptr), UPG_E_GENERIC);
}

// The checks in their order over one package and one terminal.
struct ChainOutcome {
  uint32_t code;
  LoaderState loader;
  // The package values the chain fills in, seeded with the image's firmware version and the entry
  // count.
  ChainPackage values;
  // The name of the cursor's entry after the chain, which shows whether it moved.
  std::string cursorName;
};

// A fresh package is built for each call, so a cursor moved in one case does not carry into the
// next.
ChainOutcome Check(CatalogRecord* catalog, ChainTerminal terminal, const ppu::ImageSpec& image,
                   const std::vector<std::pair<std::string, const char*>>& entries = kPBFF) {
  Package package(catalog, entries, image);
  ChainOutcome outcome{};
  outcome.values.packageFirmwareVersion = image.firmwareVersion;
  outcome.values.packageRunCount = package.EntryCount();
  EntryNode* node = nullptr;
  PackageRecord* record = package.get();
  outcome.code = RunChainChecks(record, record->cursor->entry, &terminal, &outcome.values, &outcome.loader, &node);
  // A node comes back exactly when the chain moves on to a Firmware entry.
  EXPECT_EQ(node != nullptr, outcome.code == UPG_R_FIRMWARE_NEXT);
  outcome.cursorName = record->cursor->entry->name;
  return outcome;
}

TEST(RunChainChecksTest, StepsInOrder) {
  ppu::ImageSpec image;
  image.firmwareVersion = ppu::DottedVersion(3, 6, 0);
  image.buildNumber = 4711;
  const ChainTerminal terminal = DottedTerminal(ppu::DottedVersion(3, 5, 1), ppu::DottedVersion(1, 0, 4));
  ChainTerminal inDfuMode = terminal;
  inDfuMode.terminalInDfuMode = true;
  ChainTerminal sameBuild = inDfuMode;
  sameBuild.terminalBuildNumber = 4711;
  ChainTerminal partner = terminal;
  partner.partnerBrand = true;

  // fits lists the terminal's own 1.0.4 loader and 3.5.1 firmware. Each other catalog changes one
  // thing: the loader, the model with the catalog version, the model alone, or the firmware.
  Catalog fits("530", {"1.0.4"}, {"3.5.1"});
  Catalog loaderNotListed("530", {"1.1.0"}, {"3.5.1"});
  Catalog otherProduct("7000", {"1.0.4"}, {"9.9.9"}, "3");
  Catalog otherModelAndVersion("7000", {"1.0.4"}, {"9.9.9"});
  Catalog versionNotListed("530", {"1.0.4"}, {"3.5.0"});

  struct Case {
    const char* what;
    CatalogRecord* catalog;
    const ChainTerminal* terminal;
    uint32_t code;
    bool loaderUpdateNeeded;
    const char* cursor;
  };
  // The rows fix the order: catalog version before product, and product before the supported
  // versions. In DFU mode the loader-mode check uses the loader verdict the version check gave.
  // Only a listed loader moves the cursor to F1; every other row leaves it on P.
  const Case cases[] = {
      {"loader listed: on to F1", fits.get(), &terminal, UPG_R_FIRMWARE_NEXT, false, "F1"},
      {"loader not listed: P is sent", loaderNotListed.get(), &terminal, 0, true, "P"},
      {"catalog version before product", otherProduct.get(), &terminal, UPG_E_CATALOG_VERSION, false, "P"},
      {"product before versions", otherModelAndVersion.get(), &terminal, UPG_E_PRODUCT, false, "P"},
      {"partner brand", fits.get(), &partner, UPG_E_PRODUCT, false, "P"},
      {"firmware not listed", versionNotListed.get(), &terminal, UPG_E_VERSION, false, "P"},
      {"DFU mode, firmware listed, loader not", loaderNotListed.get(), &inDfuMode, UPG_E_LOADER_MODE, true, "P"},
      {"DFU mode, same build", loaderNotListed.get(), &sameBuild, 0, false, "P"},
  };
  for (const Case& c : cases) {
    ChainOutcome outcome = Check(c.catalog, *c.terminal, image);
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(outcome.loader.loaderUpdateNeeded, c.loaderUpdateNeeded) << c.what;
    EXPECT_EQ(outcome.cursorName, c.cursor) << c.what;
    // A catalog-version failure ends the chain before the image's text and build are taken, so
    // those are compared only for the other rows.
    if (c.code != UPG_E_CATALOG_VERSION) {
      // The image's 3.6.0 in padded three-digit form.
      EXPECT_EQ(outcome.values.packageFirmwareText, "003.006.000") << c.what;
      EXPECT_EQ(outcome.values.packageBuildNumber, 4711u) << c.what;
    }
  }
}

TEST(RunChainChecksTest, ImageFormatOfTheFirstFirmwareEntry) {
  Catalog fits("530", {"1.0.4"}, {"3.5.1"});
  const ChainTerminal terminal = DottedTerminal(ppu::DottedVersion(3, 5, 1), ppu::DottedVersion(1, 0, 4));
  ppu::ImageSpec older;
  older.layout = ppu::ImageLayout::Older1;
  // An Older1 image in the first Firmware entry is a format error under catalog version 2.0.
  EXPECT_EQ(Check(fits.get(), terminal, older).code, UPG_E_FORMAT);
  // With only a Bootloader entry there is no Firmware image to read, which is reported as a
  // catalog-version error.
  EXPECT_EQ(Check(fits.get(), terminal, older, {{"B", "Bootloader"}}).code, UPG_E_CATALOG_VERSION);
  ppu::ImageSpec kind2;
  kind2.layout = ppu::ImageLayout::PpuKind2;
  kind2.firmwareVersion = ppu::DottedVersion(3, 6, 0);
  // A PpuKind2 image passes the format check, and with the loader listed the chain moves on to
  // Firmware.
  EXPECT_EQ(Check(fits.get(), terminal, kind2).code, UPG_R_FIRMWARE_NEXT);
}

}  // namespace
