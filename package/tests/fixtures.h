// Shared test helpers: packages made with the package writer under the
// development keys, in a scratch folder of this test process.
#pragma once

#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_check.h"
#include "ppu/package_writer.h"
#include "ppu/test_image.h"

namespace fixture {

// The development content key (the test binary points the setting at it).
const unsigned char* ContentKey();
EVP_PKEY* SigningKey();
std::string ScratchPath(const std::string& fileName);

ppu::Bytes Text(const std::string& text);
ppu::Bytes FirmwareImage(uint32_t dottedFirmware = ppu::DottedVersion(3, 20, 1));

// A catalog with one "File list" element per (name, type).
std::string Catalog(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& extraMembers = "");

// The package bytes for fileName, signed with the development key.
ppu::Bytes PackageBytes(const std::string& fileName, const std::string& catalog,
                        const std::vector<ppu::ImageFile>& images);
// Drops the signature block and signs the bytes again.
void Resign(ppu::Bytes* package);
// Writes bytes under fileName in the scratch folder; returns the path.
std::string Write(const std::string& fileName, const ppu::Bytes& bytes);

struct Checked {
  bool accepted;
  PackageVerdict verdict;
  PackageHandle package;
};
Checked Check(const std::string& path);
// Writes the package under fileName and checks it.
Checked CheckPackageBytes(const std::string& fileName, const ppu::Bytes& bytes);

std::vector<std::string> EntryNames(const PackageRecord& package);
std::vector<std::string> VersionTexts(const VersionNode* list);

}  // namespace fixture
