// Writing .ppu packages: tar-style entries of AES-256-CBC ciphertext, the IV
// from the package's file name, and an RSA-4096 SHA-512 signature at the end.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace ppu {

using Bytes = std::vector<unsigned char>;

inline constexpr std::size_t kBlock = 512;
inline constexpr std::size_t kContentKeySize = 32;
inline constexpr std::size_t kIvSize = 16;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using SigningKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// A file entry: its name in the catalog (".enc" is added in the header) and
// the plaintext image.
struct ImageFile {
  std::string name;
  Bytes data;
};

bool ReadFile(const std::string& path, Bytes* out, std::string* error);
bool WriteFile(const std::string& path, const Bytes& data, std::string* error);
std::string BaseName(const std::string& path);

// First 16 bytes of the SHA-256 of the package's file name.
bool PackageIv(const std::string& fileName, unsigned char* iv);

// AES-256-CBC with PKCS #7 padding.
bool EncryptEntry(const Bytes& plain, const unsigned char* key, const unsigned char* iv, Bytes* out);

// A POSIX ustar header for name with size bytes of data (size, mode,
// checksum and magic filled in).
bool MakeEntryHeader(const std::string& name, std::size_t size, unsigned char* header, std::string* error);

// Header, data and padding up to the next header position the reader
// computes (a whole block follows data whose size is a multiple of 512).
bool AppendEntry(Bytes* package, const std::string& name, const Bytes& data, std::string* error);

SigningKey LoadSigningKey(const std::string& pemPath, std::string* error);

// Appends the 512-byte signature over everything in package.
bool AppendSignature(Bytes* package, EVP_PKEY* key, std::string* error);

// The whole package for the file name fileName: catalog entry, image
// entries, two tar end blocks, signature.
bool BuildPackage(const Bytes& catalog, const std::vector<ImageFile>& images, const std::string& fileName,
                  const unsigned char* contentKey, EVP_PKEY* signingKey, Bytes* out, std::string* error);

}  // namespace ppu
