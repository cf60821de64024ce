// Shared set-up of the package fuzz targets: the development content key and
// a fixed package file name, so that inputs decrypt the same way every run.
#pragma once

#include <cstdlib>

#include "package/package.h"
#include "package/package_check.h"
#include "package_image.h"

inline constexpr char kFuzzPackageName[] = "fuzz.ppu";

inline EntryKeys& FuzzKeys() {
  static EntryKeys keys;
  return keys;
}

inline const unsigned char* FuzzContentKey() { return FuzzKeys().contentKey; }

inline void SetUpFuzzKeys() {
  setenv(CONTENT_KEY_FILE_SETTING, VOXA_TEST_CONTENT_KEY, 1);
  if (!BuildEntryKeys(kFuzzPackageName, &FuzzKeys())) std::abort();
}

// Reads bytes as the check reads a package whose signature verified (the
// fuzzer cannot sign), and frees what was read.
inline void ReadPackageBytes(const unsigned char* data, std::size_t size) {
  PackageImage image;
  if (image.Assign(data, size)) return;
  PackageHandle package = MakePackageRecord();
  int32_t signedLength = 0;
  ReadPackageImage(image, FuzzKeys(), package.get(), &signedLength);
}
