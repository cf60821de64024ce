// The reasons the program gives are the wizard's texts, every one of them.
#include <gtest/gtest.h>

#include "PXTDFUUpgrade.h"
#include "catalogue.h"
#include "package/chain_codes.h"

namespace cli {
namespace {

// Compares raw bytes, so each non-ASCII letter must come back as the same two-byte UTF-8 sequence
// the test spells out with hex escapes. Text 159 is checked only in part: it must begin with the
// firmware-version sentence and contain the mode name.
TEST(Catalogue, HoldsTheTextsWithLettersBeyondAscii) {
  EXPECT_EQ(CatalogueText(137), "For the selected upgrade-file, make sure that the device is in \"Station\xc3\xa4r\" mode!");
  // rfind with a start position of 0 can only match at offset 0, so the result is 0 exactly when
  // the text begins with the phrase.
  EXPECT_EQ(CatalogueText(159).rfind("Host can't get the required device Firmware Version!", 0), 0u);
  EXPECT_NE(CatalogueText(159).find("Station\xc3\xa4r mode!"), std::string::npos);
}

TEST(Catalogue, EveryChainReasonSaysSomething) {
  // The list ends with a code outside the named set, so ChainReason must also give a non-empty
  // text for a code it does not know.
  for (const std::uint32_t code : {UPG_E_HOST, UPG_E_ARGUMENT, UPG_E_NO_DEVICE, UPG_E_VENDOR, UPG_E_PRODUCT,
                                   UPG_E_CONNECT, UPG_E_DESCRIPTOR, UPG_E_NO_DOWNLOAD, UPG_E_NO_UPLOAD, UPG_E_REMOVED,
                                   UPG_E_LOADER_MODE, UPG_E_VERSION, UPG_E_CRC, UPG_E_CATALOG_VERSION, UPG_E_FORMAT,
                                   UPG_E_GENERIC, 0x12345678u}) {
    // Each code is tried both outside and inside loader mode; CodeText only names the code in the
    // failure message.
    for (const bool inLoader : {false, true}) EXPECT_NE(ChainReason(code, inLoader), "") << CodeText(code);
  }
  // Status codes 1 through 27 must each have a text; the status is streamed into the failure
  // message.
  for (std::uint32_t status = 1; status <= 27; ++status) EXPECT_NE(StatusReason(status), "") << status;
}

// In the done phase the cases give the order of choice: 0 % and 0 bytes reads "before the first
// block", 0 % with 4000 bytes reads "after 4000 bytes", 42 % wins over 4000 bytes, and 100 % with
// no bytes reads "whole image was sent".
TEST(Catalogue, AHostFailureNamesWhereTheTransferWas) {
  struct Case {
    std::uint32_t phase, percent, uploaded;
    const char* says;
  } cases[] = {
      {UPG_PHASE_PREPARE, 0, 0, "request to leave application mode failed"},
      {UPG_PHASE_PIN_ENTRY, 0, 0, "request to leave application mode failed"},
      {UPG_PHASE_DOWNLOAD, 42, 0, "during the download, at 42 %"},
      {UPG_PHASE_DONE, 0, 0, "before the first block"},
      {UPG_PHASE_DONE, 0, 4000, "after 4000 bytes"},
      {UPG_PHASE_DONE, 42, 4000, "during the download, at 42 %"},
      {UPG_PHASE_DONE, 100, 0, "whole image was sent"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(HostFailureCause(c.phase, c.percent, c.uploaded).find(c.says), std::string::npos) << c.says;
  }
}

}  // namespace
}  // namespace cli
