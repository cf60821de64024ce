// The demo packages against the demo terminals: each single-firmware package
// fits exactly its terminal, the multi-entry package runs every entry on its
// terminal, and the other product's package fits none. The terminals are
// read from the demo scenario and seen as the wizard sees them in
// application mode; the packages are read with the product's own reader.
#include <gtest/gtest.h>
#include <json-parser/json.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "package/chain_checks.h"
#include "package/package_check.h"
#include "package/version_texts.h"

namespace {

constexpr uint32_t kDottedFlag = 0x1000000u;

const bool kKeySettingSet = [] {
  setenv(CONTENT_KEY_FILE_SETTING, VOXA_DEMO_CONTENT_KEY, 1);
  return true;
}();

// A terminal of the scenario, as it runs now.
struct DemoTerminal {
  std::string name;
  std::string attach = "driver";
  std::string brand = "NOVTM";
  int32_t model = 530;
  bool dotted = false;
  uint32_t firmware = 0;  // dotted value or BCD word
  uint32_t loader = 0;
  uint32_t build = 0;
};

// "3.20" is BCD 0x0320; "3.5.1" is dotted.
uint32_t VersionValue(const std::string& text, bool* dotted) {
  VersionTriple t = ParseVersionText(text.c_str());
  *dotted = t.patch != VERSION_PART_ABSENT;
  if (*dotted) return static_cast<uint32_t>(t.major << 16 | t.minor << 8 | t.patch);
  return static_cast<uint32_t>((t.major / 10) << 12 | (t.major % 10) << 8 | (t.minor / 10) << 4 | (t.minor % 10));
}

const json_value* Member(const json_value& object, const char* name) {
  for (unsigned i = 0; i < object.u.object.length; ++i)
    if (std::string(object.u.object.values[i].name) == name) return object.u.object.values[i].value;
  return nullptr;
}

std::string Text(const json_value& object, const char* name, const std::string& fallback = "") {
  const json_value* value = Member(object, name);
  return value != nullptr && value->type == json_string ? std::string(value->u.string.ptr) : fallback;
}

std::map<std::string, DemoTerminal> ReadScenario() {
  std::ifstream in(VOXA_DEMO_SCENARIO);
  std::stringstream text;
  text << in.rdbuf();
  std::string json = text.str();
  std::unique_ptr<json_value, void (*)(json_value*)> root(json_parse(json.c_str(), json.size()), json_value_free);
  std::map<std::string, DemoTerminal> terminals;
  if (!root || root->type != json_object) return terminals;
  const json_value* list = Member(*root, "terminals");
  if (list == nullptr || list->type != json_array) return terminals;
  for (unsigned i = 0; i < list->u.array.length; ++i) {
    const json_value& t = *list->u.array.values[i];
    DemoTerminal terminal;
    terminal.name = Text(t, "name");
    terminal.attach = Text(t, "attach", terminal.attach);
    terminal.brand = Text(t, "brand", terminal.brand);
    if (const json_value* model = Member(t, "model"); model != nullptr && model->type == json_integer)
      terminal.model = static_cast<int32_t>(model->u.integer);
    if (const json_value* build = Member(t, "build"); build != nullptr && build->type == json_integer)
      terminal.build = static_cast<uint32_t>(build->u.integer);
    terminal.firmware = VersionValue(Text(t, "firmware"), &terminal.dotted);
    bool loaderDotted = false;
    std::string loader = Text(t, "loader", terminal.dotted ? "1.0.0" : "1.00");
    terminal.loader = VersionValue(loader, &loaderDotted);
    terminals[terminal.name] = terminal;
  }
  return terminals;
}

std::string BcdText(uint32_t bcd) {
  char text[8];
  std::snprintf(text, sizeof text, "%x.%02x", (bcd >> 8) & 0xFFu, bcd & 0xFFu);
  return text;
}

std::string DottedText(uint32_t dotted) {
  return std::to_string((dotted >> 16) & 0xFFu) + "." + std::to_string((dotted >> 8) & 0xFFu) + "." +
         std::to_string(dotted & 0xFFu);
}

// Manufacturer data as a CT-API terminal reports it: 'F', 0xD7 at 17 and the
// five-digit build number at 68.
std::string ManufacturerData(uint32_t build) {
  std::string data(90, '0');
  data[0] = 'F';
  data[17] = static_cast<char>(0xD7);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", build % 100000u);
  data.replace(68, 5, digits);
  return data;
}

// What the device page and the version query give the checks. A terminal
// under the vendor driver in application mode reports only its BCD firmware
// (from its product text); one reached through CT-API reports dotted
// versions, its model and its manufacturer data. A dotted terminal's versions
// come from its product text.
ChainTerminal AsTheWizardSeesIt(const DemoTerminal& t, ReportedVersions* reported) {
  ChainTerminal terminal;
  terminal.dottedTerminal = t.dotted;
  terminal.partnerBrand = t.brand == "DEZRV";
  *reported = {};
  if (t.dotted) {
    terminal.productText = t.brand + " VOXA " + std::to_string(t.model) + " RTM V " + DottedText(t.firmware) + " V." +
                           DottedText(t.loader);
    terminal.deviceTypeCode = t.model == 530 || t.model == 520 ? t.model : 0;
    terminal.terminalFirmwareDotted = t.firmware;
    terminal.terminalLoaderDotted = t.loader;
  } else {
    terminal.productText = t.brand + " VOXA " + std::to_string(t.model) + " V.0" + BcdText(t.firmware);
  }
  if (t.attach == "driver") {
    reported->firmwareVersion = t.dotted ? 0xFFFFu : t.firmware;
  } else {
    EXPECT_TRUE(t.dotted) << t.name << ": a BCD terminal behind CT-API is not modelled here";
    reported->firmwareVersion = kDottedFlag | t.firmware;
    reported->loaderVersion = kDottedFlag | t.loader;
    reported->deviceType = t.model + (terminal.partnerBrand ? 1 : 0);
    terminal.manufacturerData = ManufacturerData(t.build);
  }
  return terminal;
}

// The terminal runs a transferred image: a dotted terminal the versions of
// its PPU header, a BCD terminal the version of its DFU suffix, which the
// wizard expects back after the run.
void RunImage(const PackageEntry& entry, DemoTerminal* t) {
  if (!t->dotted) {
    uint16_t firmware = 0, loader = 0, product = 0;
    ASSERT_EQ(ReadImageVersions(&entry, &firmware, &loader, &product, nullptr), 0u) << entry.name;
    t->firmware = firmware;
    return;
  }
  uint32_t word = 0;
  ImageHeader header;
  ASSERT_EQ(ReadHeaderWord(entry.data, entry.size, &word), 0u) << entry.name;
  ASSERT_EQ(ReadImageHeader(entry.data, entry.size, word, &header), 0u) << entry.name;
  ASSERT_TRUE(HasPpuHeader(word)) << entry.name;
  if (header.firmwareVersion != 0) {
    t->firmware = header.firmwareVersion;
    t->build = header.buildNumber;
  }
  if (header.loaderVersion != 0) t->loader = header.loaderVersion;
}

struct Upgrade {
  uint32_t refusal = 0;  // the first code that was neither 0 nor UPG_R_FIRMWARE_NEXT
  std::vector<std::string> transferred;
};

// Every run of the package as the wizard makes them, the terminal running
// each transferred image before the next run.
Upgrade RunPackage(const std::string& packageName, DemoTerminal* terminal) {
  Upgrade upgrade;
  std::string path = std::string(VOXA_DEMO_PACKAGES) + "/" + packageName + ".ppu";
  PackageHandle package = MakePackageRecord();
  EXPECT_TRUE(package && CheckPackage(path.c_str(), package.get())) << path;
  if (!package || package->entryList == nullptr) return upgrade;
  package->cursor = package->entryList;
  ChainPackage values;
  for (const EntryNode* n = package->entryList; n != nullptr; n = n->next) ++values.packageRunCount;
  LoaderState loader;
  while (package->cursor != nullptr) {
    const PackageEntry* entry = package->cursor->entry;
    EntryVersionResult shown = EntryVersionText(entry, package->entryList);
    if (shown.packageFirmwareVersion) values.packageFirmwareVersion = *shown.packageFirmwareVersion;
    ReportedVersions reported;
    ChainTerminal seen = AsTheWizardSeesIt(*terminal, &reported);
    std::string versionLine;
    EXPECT_EQ(ApplyTerminalVersions(reported, &seen, &versionLine), 0u) << terminal->name;
    EntryNode* node = nullptr;
    uint32_t code = RunChainChecks(package.get(), entry, &seen, &values, &loader, &node);
    if (code == UPG_R_FIRMWARE_NEXT) continue;  // the cursor moved on to a Firmware entry
    if (code != 0) {
      upgrade.refusal = code;
      break;
    }
    upgrade.transferred.push_back(entry->name);
    RunImage(*entry, terminal);
    package->cursor = package->cursor->next;
  }
  return upgrade;
}

std::string FirmwareText(const DemoTerminal& t) { return t.dotted ? DottedText(t.firmware) : BcdText(t.firmware); }

struct Fit {
  const char* package;
  const char* terminal;
  std::vector<std::string> transferred;
  const char* firmwareAfter;
  uint32_t loaderAfter;  // dotted terminals; 0 for BCD ones
};

const std::vector<Fit> kFits = {
    {"desk-firmware-3.21", "desk", {"desk-fw-3.21.dfu"}, "3.21", 0},
    {"counter-firmware-3.6.0", "counter", {"counter-fw-3.6.0.dfu"}, "3.6.0", 0x010004},
    {"ward-firmware-2.2.0", "ward", {"ward-fw-2.2.0.dfu"}, "2.2.0", 0x010002},
    {"counter-full-3.6.0", "counter",
     {"counter-prep-1.1.0.dfu", "counter-boot-1.1.0.dfu", "counter-fw-3.6.0.dfu", "counter-data-3.6.0.dfu"},
     "3.6.0", 0x010100},
};
constexpr char kOtherProduct[] = "other-product-520";

class DemoPackagesTest : public testing::Test {
 protected:
  void SetUp() override {
    terminals_ = ReadScenario();
    ASSERT_FALSE(terminals_.empty()) << "no terminals read from " << VOXA_DEMO_SCENARIO;
  }
  std::map<std::string, DemoTerminal> terminals_;
};

TEST_F(DemoPackagesTest, EachPackageUpgradesItsTerminal) {
  for (const Fit& fit : kFits) {
    ASSERT_EQ(terminals_.count(fit.terminal), 1u) << fit.terminal << " is not in the scenario";
    DemoTerminal terminal = terminals_[fit.terminal];
    Upgrade upgrade = RunPackage(fit.package, &terminal);
    EXPECT_EQ(upgrade.refusal, 0u) << fit.package << " refused with 0x" << std::hex << upgrade.refusal;
    EXPECT_EQ(upgrade.transferred, fit.transferred) << fit.package;
    EXPECT_EQ(FirmwareText(terminal), fit.firmwareAfter) << fit.package;
    if (terminal.dotted) {
      EXPECT_EQ(terminal.loader, fit.loaderAfter) << fit.package;
    }
  }
}

TEST_F(DemoPackagesTest, TheFullPackageAgainSendsOnlyItsFirmware) {
  DemoTerminal terminal = terminals_["counter"];
  ASSERT_EQ(RunPackage("counter-full-3.6.0", &terminal).transferred.size(), 4u);
  // The new loader is listed now: Pretreatment and Bootloader are passed over.
  Upgrade again = RunPackage("counter-full-3.6.0", &terminal);
  EXPECT_EQ(again.refusal, 0u);
  EXPECT_EQ(again.transferred, (std::vector<std::string>{"counter-fw-3.6.0.dfu", "counter-data-3.6.0.dfu"}));
}

TEST_F(DemoPackagesTest, EveryTerminalHasAPackage) {
  for (const auto& [name, terminal] : terminals_) {
    bool found = false;
    for (const Fit& fit : kFits) found = found || name == fit.terminal;
    EXPECT_TRUE(found) << "no demo package for the scenario's terminal " << name;
  }
}

TEST_F(DemoPackagesTest, APackageFitsNoOtherTerminal) {
  for (const Fit& fit : kFits) {
    for (const auto& [name, scenarioTerminal] : terminals_) {
      if (name == fit.terminal) continue;
      DemoTerminal terminal = scenarioTerminal;
      Upgrade upgrade = RunPackage(fit.package, &terminal);
      EXPECT_TRUE(upgrade.transferred.empty()) << fit.package << " on " << name;
      EXPECT_EQ(upgrade.refusal, UPG_E_PRODUCT) << fit.package << " on " << name;
    }
  }
}

TEST_F(DemoPackagesTest, TheOtherProductFitsNoTerminal) {
  for (const auto& [name, scenarioTerminal] : terminals_) {
    DemoTerminal terminal = scenarioTerminal;
    Upgrade upgrade = RunPackage(kOtherProduct, &terminal);
    EXPECT_EQ(upgrade.refusal, UPG_E_PRODUCT) << name;
    EXPECT_TRUE(upgrade.transferred.empty()) << name;
  }
}

}  // namespace
