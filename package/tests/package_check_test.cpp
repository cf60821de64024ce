// The package check: signature, file name, refusals of the reader, and the
// entry decryption.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.h"

namespace {

using fixture::Catalog;
using fixture::CheckPackageBytes;
using fixture::PackageBytes;

// File name and Type pairs for the catalog: one Bootloader element and one Firmware element, named
// to match the images that Images() supplies.
const std::vector<std::pair<std::string, std::string>> kLoaderAndFirmware = {{"bl.dfu", "Bootloader"},
                                                                             {"fw.dfu", "Firmware"}};

// Each image name equals a catalog file name, so every catalog element finds its entry; the
// bootloader image carries version 1.2.3 so the two images differ.
std::vector<ppu::ImageFile> Images() {
  return {{"bl.dfu", fixture::FirmwareImage(ppu::DottedVersion(1, 2, 3))}, {"fw.dfu", fixture::FirmwareImage()}};
}

// The package is built for `fileName`, and the test below shows that checking the same bytes under
// any other name fails.
ppu::Bytes GoodPackage(const std::string& fileName) {
  return PackageBytes(fileName, Catalog(kLoaderAndFirmware), Images());
}

TEST(CheckPackageTest, AcceptsAPackageAndHoldsItsDecryptedEntries) {
  auto checked = CheckPackageBytes("good.ppu", GoodPackage("good.ppu"));
  ASSERT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);
  EXPECT_EQ(checked.verdict, PackageVerdict::Accepted);
  ppu::Bytes firmware = fixture::FirmwareImage();
  // The second node is the firmware entry, because entries are held Pretreatment, then Bootloader,
  // then Firmware, so the bootloader comes first.
  const PackageEntry* entry = checked.package->entryList->next->entry;
  EXPECT_STREQ(entry->name, "fw.dfu");
  ASSERT_EQ(entry->size, static_cast<int32_t>(firmware.size()));
  // The entry holds the decrypted image, compared byte for byte with the plaintext the package was
  // built from.
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), entry->data));
  EXPECT_STREQ(checked.package->catalog->catalogVersion, "2.0");
}

TEST(CheckPackageTest, OnlyTheFileNameThePackageWasMadeForDecrypts) {
  ppu::Bytes bytes = GoodPackage("FW_530.ppu");
  EXPECT_TRUE(CheckPackageBytes("FW_530.ppu", bytes).accepted);
  // A case change, a prefix or a missing extension each give a different name, so the name
  // comparison is exact and case sensitive. The signature still holds, so the verdict is Unusable
  // rather than BadSignature.
  for (const char* other : {"fw_530.ppu", "FW_530.PPU", "copy of FW_530.ppu", "FW_530"}) {
    auto checked = CheckPackageBytes(other, bytes);
    EXPECT_FALSE(checked.accepted) << other;
    EXPECT_EQ(checked.verdict, PackageVerdict::Unusable) << other;
  }
}

TEST(CheckPackageTest, AnyChangedByteIsRefused) {
  const ppu::Bytes bytes = GoodPackage("changed.ppu");
  // The signature block takes up the last SIGNATURE_SIZE bytes; everything before it is signed.
  const std::size_t signatureStart = bytes.size() - SIGNATURE_SIZE;
  // Header name, size field, catalog data, image data, padding, end blocks,
  // last signed byte, and both ends of the signature block.
  for (std::size_t at : {std::size_t{0}, std::size_t{124 + 10}, std::size_t{512 + 40}, std::size_t{1024 + 512 + 300},
                         signatureStart - 1000, signatureStart - 1, signatureStart, bytes.size() - 1}) {
    ppu::Bytes changed = bytes;
    // Flipping only the low bit makes each case differ from the good package in exactly one bit.
    changed[at] ^= 0x01;
    auto checked = CheckPackageBytes("changed.ppu", changed);
    EXPECT_FALSE(checked.accepted) << "byte " << at << ": " << DescribeVerdict(checked.verdict);
  }
}

// An entry that runs over the signature block: the reader reads signed and
// unsigned bytes alike, the signature still covers exactly the signed ones.
TEST(CheckPackageTest, AnEntryReachingIntoTheSignatureIsVerifiedOverTheSignedBytesOnly) {
  const std::string name = "overlap.ppu";
  unsigned char iv[ENTRY_IV_SIZE];
  // The IV is derived from the package name, and both entries below are encrypted with it.
  ASSERT_TRUE(ppu::PackageIv(name, iv));
  ppu::Bytes catalogCipher, imageCipher, bytes;
  std::string error;
  ASSERT_TRUE(ppu::EncryptEntry(fixture::Text(Catalog({{"fw", "Firmware"}})), fixture::ContentKey(), iv, &catalogCipher));
  ASSERT_TRUE(ppu::EncryptEntry(fixture::FirmwareImage(), fixture::ContentKey(), iv, &imageCipher));
  ASSERT_TRUE(ppu::AppendEntry(&bytes, "catalog.enc", catalogCipher, &error));
  unsigned char header[ppu::kBlock];
  // The header claims the image plus SIGNATURE_SIZE bytes, so this entry's data runs through the
  // signature that AppendSignature adds at the end.
  ASSERT_TRUE(ppu::MakeEntryHeader("fw.enc", imageCipher.size() + SIGNATURE_SIZE, header, &error));
  bytes.insert(bytes.end(), header, header + ppu::kBlock);
  bytes.insert(bytes.end(), imageCipher.begin(), imageCipher.end());
  ASSERT_TRUE(ppu::AppendSignature(&bytes, fixture::SigningKey(), &error));
  auto checked = CheckPackageBytes(name, bytes);
  EXPECT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);
  // This flips the last signed byte, just before the signature block. It gives BadSignature, so
  // the signed range ends exactly where the signature begins.
  bytes[bytes.size() - SIGNATURE_SIZE - 1] ^= 1;
  EXPECT_EQ(CheckPackageBytes(name, bytes).verdict, PackageVerdict::BadSignature);
}

TEST(CheckPackageTest, RefusesPathsAndFilesThatCannotBeAPackage) {
  PackageHandle package = MakePackageRecord();
  // A null path and an empty path are both refused outright.
  EXPECT_FALSE(CheckPackage(nullptr, package.get()));
  EXPECT_FALSE(CheckPackage("", package.get()));
  // A path that ends in a slash names a directory, not a file, and gives NoPath.
  EXPECT_EQ(CheckPackageVerdict((fixture::ScratchPath("") + "/").c_str(), package.get()), PackageVerdict::NoPath);
  EXPECT_EQ(CheckPackageVerdict(fixture::ScratchPath("absent.ppu").c_str(), package.get()),
            PackageVerdict::CannotOpen);
  // Each of these sizes is shorter than one 512-byte header block, so no entry header can be read.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{511}}) {
    auto checked = CheckPackageBytes("short.ppu", ppu::Bytes(size, 0));
    EXPECT_FALSE(checked.accepted) << size;
  }
  // Nothing but the catalog entry and a signature block: the catalog is read,
  // but the file holds nothing signed besides it.
  ppu::Bytes bytes = GoodPackage("tiny.ppu");
  bytes.resize(1024);
  EXPECT_FALSE(CheckPackageBytes("tiny.ppu", bytes).accepted);
}

TEST(CheckPackageTest, TheReaderRefusals) {
  struct Case {
    const char* what;
    std::string catalog;
    std::vector<ppu::ImageFile> images;
    PackageVerdict verdict;
  };
  ppu::Bytes image = fixture::FirmwareImage();
  // Lower-case "firmware" is not a known type, so its element is dropped and nothing usable is
  // left. "Fewer entries than elements" is ReadFailed rather than Unusable because the reader
  // looks for an entry that the file does not hold. The JSON parser refuses comments.
  const Case cases[] = {
      {"no Firmware entry", Catalog({{"p", "Pretreatment"}, {"b", "Bootloader"}}), {{"p", image}, {"b", image}},
       PackageVerdict::Unusable},
      {"firmware in lower case is dropped", Catalog({{"f", "firmware"}}), {{"f", image}}, PackageVerdict::Unusable},
      {"empty file list", Catalog({}), {}, PackageVerdict::Unusable},
      {"entry not in the file list", Catalog({{"fw.dfu", "Firmware"}}), {{"other.dfu", image}},
       PackageVerdict::Unusable},
      {"file name listed with .enc", Catalog({{"fw.dfu.enc", "Firmware"}}), {{"fw.dfu", image}},
       PackageVerdict::Unusable},
      {"fewer entries than elements", Catalog({{"fw.dfu", "Firmware"}, {"b", "Bootloader"}}), {{"fw.dfu", image}},
       PackageVerdict::ReadFailed},
      {"catalog not JSON", "{\"Catalog version\": \"2.0\",", {}, PackageVerdict::Unusable},
      {"catalog with a comment", "{/* no */ \"File list\": []}", {}, PackageVerdict::Unusable},
  };
  for (const Case& c : cases) {
    // Each package is built and checked under the same name, so signature and decryption succeed
    // and only the catalog can cause the refusal.
    auto checked = CheckPackageBytes("refused.ppu", PackageBytes("refused.ppu", c.catalog, c.images));
    EXPECT_FALSE(checked.accepted) << c.what;
    EXPECT_EQ(checked.verdict, c.verdict) << c.what << ": " << DescribeVerdict(checked.verdict);
  }
}

TEST(CheckPackageTest, CatalogValuesOfTheWrongTypeAreRefused) {
  ppu::Bytes image = fixture::FirmwareImage();
  // Each catalog has exactly one value of the wrong JSON type: a top-level array, a File list
  // object or string element, a numeric name, an array Type, a null Subject, a numeric version, a
  // string Overview, a numeric Version, a string in a versions list, or a string where a boolean
  // belongs.
  const char* catalogs[] = {
      R"([{"File list": []}])",
      R"({"File list": {"File name": "fw"}})",
      R"({"File list": ["fw"]})",
      R"({"File list": [{"File name": 7, "Type": "Firmware"}]})",
      R"({"File list": [{"File name": "fw", "Type": ["Firmware"]}]})",
      R"({"File list": [{"File name": "fw", "Type": "Firmware", "Subject": null}]})",
      R"({"Catalog version": 2, "File list": [{"File name": "fw", "Type": "Firmware"}]})",
      R"({"Overview": "x", "File list": [{"File name": "fw", "Type": "Firmware"}]})",
      R"({"Terminal information": {"Firmware supported versions": [{"Version": 3.19}]},
          "File list": [{"File name": "fw", "Type": "Firmware"}]})",
      R"({"Terminal information": {"Bootloader supported versions": ["1.2"]},
          "File list": [{"File name": "fw", "Type": "Firmware"}]})",
      R"({"DFU files have PPU header": "yes", "File list": [{"File name": "fw", "Type": "Firmware"}]})",
  };
  for (const char* catalog : catalogs) {
    auto checked = CheckPackageBytes("typed.ppu", PackageBytes("typed.ppu", catalog, {{"fw", image}}));
    EXPECT_EQ(checked.verdict, PackageVerdict::Unusable) << catalog;
  }
}

TEST(CheckPackageTest, ACatalogWithoutFileListIsAcceptedWithNoEntries) {
  // With no "File list" member the catalog is still valid, and the package is held with an empty
  // entry list.
  auto checked = CheckPackageBytes("empty.ppu", PackageBytes("empty.ppu", R"({"Catalog version": "2.0"})", {}));
  EXPECT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);
  EXPECT_EQ(checked.package->entryList, nullptr);
}

TEST(CheckPackageTest, EntriesOfOneNameTakeTheFirstMatchingElement) {
  // "Subject" appears twice in the first element, and the later value is the one kept.
  std::string catalog = R"({"File list": [
      {"Subject": "first", "File name": "fw", "Type": "Firmware", "Subject": "first, later"},
      {"File name": "fw", "Type": "Bootloader", "Subject": "second"}]})";
  ppu::Bytes image = fixture::FirmwareImage();
  auto checked = CheckPackageBytes("twice.ppu", PackageBytes("twice.ppu", catalog, {{"fw", image}, {"fw", image}}));
  ASSERT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);
  int count = 0;
  // Both entries are named "fw", so each takes the first matching element, and both end up
  // Firmware with the later Subject.
  for (const EntryNode* node = checked.package->entryList; node != nullptr; node = node->next, ++count) {
    EXPECT_STREQ(node->entry->info->type, "Firmware");
    EXPECT_STREQ(node->entry->info->subject, "first, later");
  }
  EXPECT_EQ(count, 2);
}

TEST(CheckPackageTest, AMissingContentKeyFileIsExplained) {
  ppu::Bytes bytes = GoodPackage("nokey.ppu");
  // std::string is built from getenv, so the fixtures must have set the variable beforehand.
  std::string saved = std::getenv(CONTENT_KEY_FILE_SETTING);
  setenv(CONTENT_KEY_FILE_SETTING, fixture::ScratchPath("no-such.key").c_str(), 1);
  auto checked = CheckPackageBytes("nokey.ppu", bytes);
  // The setting is restored before the expectations run, so later tests read the real key file
  // even if this one fails.
  setenv(CONTENT_KEY_FILE_SETTING, saved.c_str(), 1);
  EXPECT_FALSE(checked.accepted);
  EXPECT_EQ(checked.verdict, PackageVerdict::NoContentKey);
}

TEST(ContentKeyTest, KeyFileMustHoldExactly64HexDigits) {
  std::string saved = std::getenv(CONTENT_KEY_FILE_SETTING);
  const std::string digits(64, 'a');
  struct Case {
    std::string text;
    bool good;
  };
  // Trailing blanks and line ends are accepted. 63 digits, 65 digits, a non-hex digit and an empty
  // file are all refused.
  for (const Case& c : {Case{digits, true}, Case{digits + "\n", true}, Case{digits + " \r\n", true},
                        Case{digits.substr(1), false}, Case{digits + "0", false}, Case{"g" + digits.substr(1), false},
                        Case{"", false}}) {
    setenv(CONTENT_KEY_FILE_SETTING, fixture::Write("test.key", fixture::Text(c.text)).c_str(), 1);
    unsigned char key[CONTENT_KEY_SIZE] = {};
    EXPECT_EQ(BuildContentKey(key), c.good) << c.text;
    if (c.good) {
      // Each pair of hex digits becomes one byte, so "aa" gives 0xAA; lower-case digits are
      // accepted.
      EXPECT_EQ(key[0], 0xAA);
    }
  }
  setenv(CONTENT_KEY_FILE_SETTING, saved.c_str(), 1);
}

TEST(DecryptEntryDataTest, GoodKeyGivesThePlaintextWrongKeyLosesTheLastBlock) {
  const unsigned char* key = fixture::ContentKey();
  unsigned char iv[ENTRY_IV_SIZE];
  ASSERT_TRUE(ppu::PackageIv("x.ppu", iv));
  ppu::Bytes plain(20);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i + 1);
  ppu::Bytes cipher;
  ASSERT_TRUE(ppu::EncryptEntry(plain, key, iv, &cipher));
  // Padding takes the 20 plaintext bytes to the next whole block: 20 + 12 = 32.
  ASSERT_EQ(cipher.size(), 32u);

  ppu::Bytes out(cipher.size());
  // The result is the plaintext length once the padding is removed.
  ASSERT_EQ(DecryptEntryData(cipher.data(), 32, key, iv, out.data()), 20);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));

  ppu::Bytes inPlace = cipher;
  // Input and output may be the same buffer.
  EXPECT_EQ(DecryptEntryData(inPlace.data(), 32, key, iv, inPlace.data()), 20);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin()));

  unsigned char wrongKey[CONTENT_KEY_SIZE];
  std::copy(key, key + CONTENT_KEY_SIZE, wrongKey);
  wrongKey[0] ^= 0x80;
  // With the wrong key the first full block still comes out (16 bytes), but the last block fails
  // its padding check and is lost.
  EXPECT_EQ(DecryptEntryData(cipher.data(), 32, wrongKey, iv, out.data()), 16);
  // Not a whole number of blocks: the final step fails after the full blocks.
  EXPECT_EQ(DecryptEntryData(cipher.data(), 31, key, iv, out.data()), 16);
  // Zero input bytes give zero output bytes.
  EXPECT_EQ(DecryptEntryData(cipher.data(), 0, key, iv, out.data()), 0);
}

TEST(DigestFileNameTest, DigestsTheNameBytesUpToTheNul) {
  unsigned char store[NAME_DIGEST_SIZE];
  ASSERT_TRUE(DigestFileName("abc", store));
  EXPECT_EQ(store[0], 0xBA);  // SHA-256("abc") = ba7816bf...
  EXPECT_EQ(store[31], 0xAD);
  // A null name is refused, not digested.
  EXPECT_FALSE(DigestFileName(nullptr, store));
}

}  // namespace
