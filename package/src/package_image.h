// One in-memory copy of a package file. The signature is verified over these
// bytes and the same bytes are then parsed and decrypted, so nothing that was
// not signed can reach the reader, whatever happens to the file meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "package/package.h"
#include "package/package_check.h"

class PackageImage {
 public:
  PackageImage() = default;
  ~PackageImage();
  PackageImage(const PackageImage&) = delete;
  PackageImage& operator=(const PackageImage&) = delete;

  // Reads file from where it stands to its end, once. No error,
  // ReaderError::Read (a read failed, the file is longer than
  // PKG_MAX_PACKAGE_SIZE or grew while it was read) or ReaderError::NoMemory.
  std::error_code Load(std::FILE* file);
  // A copy of size bytes already in memory (fuzzing, tests).
  std::error_code Assign(const unsigned char* bytes, std::size_t size);

  const unsigned char* Data() const { return bytes_; }
  int64_t Size() const { return size_; }

  // The reader is done with [from, to) and with everything before it: the
  // whole pages inside are given back to the system, so that decrypted
  // entries take the place of their ciphertext instead of adding to it.
  // Those bytes read as zero afterwards.
  void Release(int64_t from, int64_t to);

 private:
  bool Reserve(std::size_t capacity);
  unsigned char* bytes_ = nullptr;
  std::size_t reserved_ = 0;
  int64_t size_ = 0;
  int64_t releasedUpTo_ = 0;
};

// The signed length (size - 512) of a package image, 0 when it has none.
int32_t SignedLength(const PackageImage& image);

// ReadPackage over an image already in memory, with the keys built once by
// the caller. Fills package (signature included) and *signedLength.
std::error_code ReadPackageImage(PackageImage& image, const EntryKeys& keys, PackageRecord* package,
                         int32_t* signedLength);
