// The SHA-512 of a package's signed bytes, taken while the reader reads them
// so that the file is not read a second time. Bytes the reader skips (padding,
// end blocks) are read and hashed in order; anything out of order makes the
// digest start again from the first byte when it is completed.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "package/package.h"

inline constexpr std::size_t SHA512_SIZE = 64;

class StreamDigest {
 public:
  bool Start();
  // The reader has just read length bytes at position.
  void Feed(std::FILE* file, int64_t position, const unsigned char* bytes, std::size_t length);
  // The digest of exactly the first signedLength bytes of file; false when a
  // read fails or the digest cannot be computed.
  bool Finish(std::FILE* file, int64_t signedLength, unsigned char* digest);

 private:
  bool HashFileRange(std::FILE* file, int64_t from, int64_t to);

  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
  int64_t hashedUpTo_ = 0;
  bool inOrder_ = true;
};

// ReadPackage that feeds every byte it reads to digest (which may be null).
int32_t ReadPackageStreaming(std::FILE* file, PackageRecord* package, int32_t* signedLength, StreamDigest* digest);
