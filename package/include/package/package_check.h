// Signature check of a package and decryption of its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "package/package.h"

inline constexpr std::size_t CONTENT_KEY_SIZE = 32;
inline constexpr std::size_t NAME_DIGEST_SIZE = 32;
inline constexpr std::size_t ENTRY_IV_SIZE = 16;
inline constexpr std::size_t SIGNATURE_SIZE = 512;

// Setting that names the content key file (64 hexadecimal digits).
inline constexpr char CONTENT_KEY_FILE_SETTING[] = "VOXA_CONTENT_KEY_FILE";

// True only when the package at path was read and its signature verifies.
// The file is read once; the signature is verified over that copy before any
// of it is decrypted or parsed, so a package whose signature does not verify
// leaves only its signature block in the record. A package that verifies but
// cannot be read leaves what was read; the caller frees the record either way.
bool CheckPackage(const char* path, PackageRecord* package);

// Why a package was refused, for tools that explain it.
enum class PackageVerdict {
  Accepted,
  NoPath,           // empty path or a path that ends with '/'
  NoContentKey,     // the content key file is missing or malformed
  CannotOpen,
  ReadFailed,       // PKG_E_READ from the reader
  NoMemory,         // PKG_E_NO_MEMORY from the reader
  Unusable,         // catalog not JSON (e.g. renamed file), unlisted entry, no Firmware entry, no signature
  BadSignature,
};
PackageVerdict CheckPackageVerdict(const char* path, PackageRecord* package);
const char* DescribeVerdict(PackageVerdict verdict);

// SHA-256 of the NUL-terminated name into store (32 bytes).
bool DigestFileName(const char* name, unsigned char* store);

// What decrypts a package's entries: the content key and the digest of the
// package's file name, whose first 16 bytes are every entry's IV. Built once
// per check, handed to the reader, wiped when it goes.
struct EntryKeys {
  unsigned char contentKey[CONTENT_KEY_SIZE] = {};
  unsigned char nameDigest[NAME_DIGEST_SIZE] = {};
  EntryKeys() = default;
  EntryKeys(const EntryKeys&) = default;
  EntryKeys& operator=(const EntryKeys&) = default;
  ~EntryKeys();
};

// Both halves for the package file named packageName (no folder). False when
// the name cannot be digested or the content key file cannot be read.
bool BuildEntryKeys(const char* packageName, EntryKeys* keys);

// Reads the content key from the key file the setting names into out (32
// bytes). False when the file is missing or does not hold exactly 32 bytes in
// hexadecimal. The key is never logged.
bool BuildContentKey(unsigned char* out);

// The key file the setting names, or the installed development key file.
std::string ContentKeyFilePath();

// AES-256-CBC with PKCS #7 padding. out has room for length bytes and may be
// the same buffer as ciphertext. Returns the number of plaintext bytes; a
// failed padding check delivers the bytes before the last block.
int32_t DecryptEntryData(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                         const unsigned char* iv, unsigned char* out);
