// Catalog texts: each input becomes the encrypted catalog of a package whose
// entries are named fw, bl and pre, so the catalog walk and the file list are
// reached on every run.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "ppu/package_writer.h"
#include "ppu/test_image.h"

namespace {

unsigned char g_key[CONTENT_KEY_SIZE];
unsigned char g_iv[ppu::kIvSize];
ppu::Bytes g_entries;

void AppendEncrypted(ppu::Bytes* out, const std::string& name, const ppu::Bytes& plain) {
  ppu::Bytes cipher;
  std::string error;
  if (ppu::EncryptEntry(plain, g_key, g_iv, &cipher)) ppu::AppendEntry(out, name, cipher, &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzKeys();
  std::copy(FuzzContentKey(), FuzzContentKey() + CONTENT_KEY_SIZE, g_key);
  if (!ppu::PackageIv(kFuzzPackageName, g_iv)) std::abort();
  ppu::ImageSpec params;
  params.firmwareVersion = ppu::DottedVersion(3, 20, 1);
  ppu::Bytes image = ppu::MakeTestImage(params);
  AppendEncrypted(&g_entries, "fw.enc", image);
  AppendEncrypted(&g_entries, "bl.enc", image);
  AppendEncrypted(&g_entries, "pre", image);
  g_entries.insert(g_entries.end(), 2 * ppu::kBlock + SIGNATURE_SIZE, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  ppu::Bytes package;
  AppendEncrypted(&package, "catalog.json.enc", ppu::Bytes(data, data + size));
  package.insert(package.end(), g_entries.begin(), g_entries.end());
  ReadPackageBytes(package.data(), package.size());
  return 0;
}
