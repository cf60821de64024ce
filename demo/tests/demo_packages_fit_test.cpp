// The demo packages against the demo terminals: each single-firmware package
// upgrades exactly its terminal to the end of the run (the version read back
// is the one the wizard expects), the multi-entry package runs every entry on
// its terminal, and the other product's package fits none. The terminals are
// the simulator's, built from the demo scenario; they are seen as the wizard
// sees them (terminal_view.h) and run each transferred image through DFU
// before the next run (image_run.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "PXTDFUUpgrade.h"
#include "image_run.h"
#include "package/chain_checks.h"
#include "package/package_check.h"
#include "package/version_texts.h"
#include "platform/sync/clock.h"
#include "sim/scenario.h"
#include "terminal_view.h"

namespace {

using demo_test::SeeTerminal;
using demo_test::TerminalView;

constexpr uint32_t kDottedFlag = DOTTED_VERSION_FLAG;

const bool kKeySettingSet = [] {
  setenv(CONTENT_KEY_FILE_SETTING, VOXA_DEMO_CONTENT_KEY, 1);
  return true;
}();

struct Upgrade {
  uint32_t refusal = 0;  // the first code that was neither 0 nor UPG_R_FIRMWARE_NEXT
  std::vector<std::string> transferred;
  std::string problem;   // a terminal the wizard cannot read, a failed transfer or a version mismatch
};

// What the wizard expects back after the last run, and whether the terminal
// reports it: a BCD terminal the image's suffix version, a dotted one the
// PPU header's firmware (and at least its loader when the loader was
// replaced).
struct Expected {
  uint16_t firmwareBcd = 0xFFFF;
  uint32_t firmwareDotted = 0;
  uint32_t loaderDotted = 0;
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string CheckVersionsAfterRun(sim::Terminal& terminal, const Expected& expected, const LoaderState& loader) {
  const TerminalView after = SeeTerminal(terminal);
  const ReportedVersions& r = after.reported;
  const bool dotted = ((r.firmwareVersion | r.loaderVersion) & kDottedFlag) != 0;
  if (dotted) {
    const uint32_t firmware = r.firmwareVersion & 0xFFFFFFu, loaderVersion = r.loaderVersion & 0xFFFFFFu;
    if (firmware != expected.firmwareDotted)
      return "firmware " + Hex(firmware) + " read back, " + Hex(expected.firmwareDotted) + " expected";
    if (loader.loaderUpdateNeeded && expected.loaderDotted > loaderVersion)
      return "loader " + Hex(loaderVersion) + " read back, " + Hex(expected.loaderDotted) + " expected";
    return {};
  }
  if (after.values.dottedTerminal)
    return "a dotted terminal read back without dotted versions: " + after.values.productText;
  if ((r.firmwareVersion & 0xFFFFu) != expected.firmwareBcd)
    return "firmware " + Hex(r.firmwareVersion) + " read back, " + Hex(expected.firmwareBcd) + " expected";
  if (loader.loaderUpdateNeeded) return "a loader update was expected but the package has no loader for it";
  return {};
}

class DemoPackagesTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::InstallClock(&clock_);
    const sim::ScenarioResult scenario = sim::LoadScenarioFile(VOXA_DEMO_SCENARIO);
    ASSERT_TRUE(scenario.ok) << scenario.error;
    for (const sim::TerminalConfig& config : scenario.scenario.terminals) configs_[config.name] = config;
    ASSERT_FALSE(configs_.empty()) << "no terminals in " << VOXA_DEMO_SCENARIO;
  }
  void TearDown() override { platform::InstallClock(nullptr); }

  std::unique_ptr<sim::Terminal> Terminal(const std::string& name) {
    EXPECT_EQ(configs_.count(name), 1u) << name << " is not in the scenario";
    return configs_.count(name) == 1 ? std::make_unique<sim::Terminal>(configs_[name]) : nullptr;
  }

  // Every run of the package as the wizard makes them.
  Upgrade RunPackage(const std::string& packageName, sim::Terminal& terminal) {
    Upgrade upgrade;
    const std::string path = std::string(VOXA_DEMO_PACKAGES) + "/" + packageName + ".ppu";
    PackageHandle package = MakePackageRecord();
    EXPECT_TRUE(package && CheckPackage(path.c_str(), package.get())) << path;
    if (!package || package->entryList == nullptr) return upgrade;
    package->cursor = package->entryList;
    ChainPackage values;
    for (const EntryNode* n = package->entryList; n != nullptr; n = n->next) ++values.packageRunCount;
    LoaderState loader;
    Expected expected;
    while (package->cursor != nullptr) {
      const PackageEntry* entry = package->cursor->entry;
      TerminalView seen = SeeTerminal(terminal);
      if (!seen.error.empty()) {
        upgrade.problem = "the device page cannot read " + terminal.Config().name + ": " + seen.error;
        break;
      }
      const EntryVersionResult shown = EntryVersionText(entry, package->entryList);
      if (shown.packageFirmwareVersion) values.packageFirmwareVersion = *shown.packageFirmwareVersion;
      if (shown.packageFirmwareVersion) expected.firmwareDotted = *shown.packageFirmwareVersion;
      if (shown.packageLoaderVersion) expected.loaderDotted = *shown.packageLoaderVersion;
      EntryNode* node = nullptr;
      const uint32_t code = RunChainChecks(package.get(), entry, &seen.values, &values, &loader, &node);
      if (code == UPG_R_FIRMWARE_NEXT) continue;  // the cursor moved on to a Firmware entry
      if (code != 0) {
        upgrade.refusal = code;
        break;
      }
      uint16_t loaderBcd = 0, productId = 0;
      if (ReadImageVersions(entry, &expected.firmwareBcd, &loaderBcd, &productId, nullptr) != 0)
        expected.firmwareBcd = 0xFFFF;
      upgrade.transferred.push_back(entry->name);
      upgrade.problem = demo_test::RunImage(terminal, std::vector<uint8_t>(entry->data, entry->data + entry->size), clock_);
      if (!upgrade.problem.empty()) break;
      package->cursor = package->cursor->next;
    }
    if (upgrade.problem.empty() && upgrade.refusal == 0 && !upgrade.transferred.empty())
      upgrade.problem = CheckVersionsAfterRun(terminal, expected, loader);
    return upgrade;
  }

  platform::VirtualClock clock_{platform::VirtualClock::kNoGrace, 1000};
  std::map<std::string, sim::TerminalConfig> configs_;
};

struct Fit {
  const char* package;
  const char* terminal;
  std::vector<std::string> transferred;
  const char* firmwareAfter;  // as the terminal runs it
  const char* loaderAfter;
};

const std::vector<Fit> kFits = {
    {"desk-firmware-3.21", "desk", {"desk-fw-3.21.dfu"}, "3.21", "1.05"},
    {"counter-firmware-3.6.0", "counter", {"counter-fw-3.6.0.dfu"}, "3.6.0", "1.0.4"},
    {"ward-firmware-2.20", "ward", {"ward-fw-2.20.dfu"}, "2.20", "1.02"},
    {"counter-full-3.6.0", "counter",
     {"counter-prep-1.1.0.dfu", "counter-boot-1.1.0.dfu", "counter-fw-3.6.0.dfu", "counter-data-3.6.0.dfu"},
     "3.6.0", "1.1.0"},
};
constexpr char kOtherProduct[] = "other-product-520";

// The device page reads every demo terminal without message 159.
TEST_F(DemoPackagesTest, TheWizardReadsEveryTerminal) {
  for (const auto& [name, config] : configs_) {
    sim::Terminal terminal(config);
    const TerminalView view = SeeTerminal(terminal);
    EXPECT_EQ(view.error, "") << name;
    EXPECT_EQ(view.values.dottedTerminal, config.firmware.dotted) << name << ": " << view.values.productText;
  }
}

TEST_F(DemoPackagesTest, EachPackageUpgradesItsTerminal) {
  for (const Fit& fit : kFits) {
    SCOPED_TRACE(fit.package);
    const auto terminal = Terminal(fit.terminal);
    if (!terminal) continue;
    const Upgrade upgrade = RunPackage(fit.package, *terminal);
    EXPECT_EQ(upgrade.refusal, 0u) << "refused with 0x" << std::hex << upgrade.refusal;
    EXPECT_EQ(upgrade.problem, "");
    EXPECT_EQ(upgrade.transferred, fit.transferred);
    EXPECT_EQ(terminal->Firmware().Text(), fit.firmwareAfter);
    EXPECT_EQ(terminal->Loader().Text(), fit.loaderAfter);
    EXPECT_EQ(terminal->PacingViolations(), 0u);
    EXPECT_EQ(terminal->Stalls(), 0u);
  }
}

TEST_F(DemoPackagesTest, TheFullPackageAgainSendsOnlyItsFirmware) {
  const auto terminal = Terminal("counter");
  ASSERT_TRUE(terminal);
  ASSERT_EQ(RunPackage("counter-full-3.6.0", *terminal).transferred.size(), 4u);
  // The new loader is listed now: Pretreatment and Bootloader are passed over.
  const Upgrade again = RunPackage("counter-full-3.6.0", *terminal);
  EXPECT_EQ(again.refusal, 0u);
  EXPECT_EQ(again.problem, "");
  EXPECT_EQ(again.transferred, (std::vector<std::string>{"counter-fw-3.6.0.dfu", "counter-data-3.6.0.dfu"}));
}

TEST_F(DemoPackagesTest, EveryTerminalHasAPackage) {
  for (const auto& [name, config] : configs_) {
    bool found = false;
    for (const Fit& fit : kFits) found = found || name == fit.terminal;
    EXPECT_TRUE(found) << "no demo package for the scenario's terminal " << name;
  }
}

TEST_F(DemoPackagesTest, APackageFitsNoOtherTerminal) {
  for (const Fit& fit : kFits) {
    for (const auto& [name, config] : configs_) {
      if (name == fit.terminal) continue;
      sim::Terminal terminal(config);
      const Upgrade upgrade = RunPackage(fit.package, terminal);
      EXPECT_TRUE(upgrade.transferred.empty()) << fit.package << " on " << name;
      EXPECT_EQ(upgrade.refusal, UPG_E_PRODUCT) << fit.package << " on " << name;
    }
  }
}

TEST_F(DemoPackagesTest, TheOtherProductFitsNoTerminal) {
  for (const auto& [name, config] : configs_) {
    sim::Terminal terminal(config);
    const Upgrade upgrade = RunPackage(kOtherProduct, terminal);
    EXPECT_EQ(upgrade.refusal, UPG_E_PRODUCT) << name;
    EXPECT_TRUE(upgrade.transferred.empty()) << name;
  }
}

}  // namespace
