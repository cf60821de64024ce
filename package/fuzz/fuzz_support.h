// Shared set-up of the package fuzz targets: the development content key and
// a fixed package file name, so that inputs decrypt the same way every run.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "package/package.h"
#include "package/package_check.h"
#include "stream_digest.h"

inline constexpr char kFuzzPackageName[] = "fuzz.ppu";

inline void SetUpFuzzKeys() {
  setenv(CONTENT_KEY_FILE_SETTING, VOXA_TEST_CONTENT_KEY, 1);
  DigestFileName(kFuzzPackageName, NameDigestStore());
}

// Reads bytes as a package file held in memory, completes the digest of its
// signed bytes as the check would, and frees what was read.
inline void ReadPackageBytes(const unsigned char* data, std::size_t size) {
  if (size == 0) return;
  std::FILE* file = fmemopen(const_cast<unsigned char*>(data), size, "rb");
  if (file == nullptr) return;
  PackageHandle package = MakePackageRecord();
  StreamDigest digest;
  int32_t signedLength = 0;
  if (ReadPackageStreaming(file, package.get(), &signedLength, digest.Start() ? &digest : nullptr) == 0) {
    unsigned char sha512[SHA512_SIZE];
    digest.Finish(file, signedLength, sha512);
  }
  std::fclose(file);
}
