// The package check: name digest, the RSA signature over the package's signed
// bytes, then the reading of those same bytes.
#include <cstring>
#include <memory>

#include "crypto.h"
#include "entry_decrypt.h"
#include "package/package_check.h"
#include "package_verify_key.h"
#include "package_image.h"
#include "reader_errors.h"
#include "system_files.h"

// The name digest goes into a buffer of NAME_DIGEST_SIZE bytes, so that size must match SHA-256's
// output.
static_assert(NAME_DIGEST_SIZE == crypto::SHA256_SIZE);

// Hashes the name's bytes without its terminating NUL; false on a null argument or a failed
// digest.
bool DigestFileName(const char* name, unsigned char* store) {
  if (name == nullptr || store == nullptr) return false;
  return crypto::Sha256(reinterpret_cast<const unsigned char*>(name), std::strlen(name), store);
}

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Only NoMemory keeps its own verdict; any other error is a failed read, and no error is
// acceptance.
PackageVerdict VerdictOfRead(std::error_code result) {
  if (result == ReaderError::NoMemory) return PackageVerdict::NoMemory;
  return result ? PackageVerdict::ReadFailed : PackageVerdict::Accepted;
}

// The signed bytes are all of the image but its trailing signature; their SHA-512 digest is
// checked against the built-in public key.
bool SignatureVerifies(const PackageImage& image, const unsigned char* signature) {
  int32_t signedLength = SignedLength(image);
  unsigned char sha512[crypto::SHA512_SIZE];
  return signedLength > 0 && crypto::Sha512(image.Data(), static_cast<std::size_t>(signedLength), sha512) &&
         crypto::VerifyRsaSha512(PACKAGE_VERIFY_KEY_PEM, sha512, signature, SIGNATURE_SIZE);
}

}  // namespace

PackageVerdict CheckPackageVerdict(const char* path, PackageRecord* package) {
  if (path == nullptr || *path == '\0' || package == nullptr) return PackageVerdict::NoPath;
  // The package's own name, as this platform separates paths, seeds the IV.
  const char* name = system_files::FileNamePart(path);
  // A path ending in a separator has an empty name and counts as no path.
  if (*name == '\0') return PackageVerdict::NoPath;
  // The keys' destructor wipes both secrets on every return below.
  EntryKeys keys;
  if (!DigestFileName(name, keys.nameDigest)) return PackageVerdict::CannotOpen;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return PackageVerdict::CannotOpen;
  // One copy of the file: the signature is verified over it before a single
  // byte of it is parsed or decrypted, and the reader then works on it alone.
  PackageImage image;
  if (std::error_code loaded = image.Load(file.get())) return VerdictOfRead(loaded);
  // The file is closed as soon as its bytes are in the image, before any check runs.
  file.reset();
  // An image no longer than a signature has nothing signed; otherwise the signature is its last
  // SIGNATURE_SIZE bytes.
  if (SignedLength(image) == 0) return PackageVerdict::Unusable;
  std::memcpy(package->signature, image.Data() + SignedLength(image), SIGNATURE_SIZE);
  if (!SignatureVerifies(image, package->signature)) return PackageVerdict::BadSignature;
  // The content key is read only after the signature verifies, so an unsigned package never causes
  // the key file to be read.
  if (!BuildContentKey(keys.contentKey)) return PackageVerdict::NoContentKey;
  int32_t signedLength = 0;
  if (std::error_code result = ReadPackageImage(image, keys, package, &signedLength)) return VerdictOfRead(result);
  // ReadPackageImage reports the signed length it accepted; zero there means it found the package
  // unusable without returning an error.
  return signedLength == 0 ? PackageVerdict::Unusable : PackageVerdict::Accepted;
}

bool CheckPackage(const char* path, PackageRecord* package) {
  return CheckPackageVerdict(path, package) == PackageVerdict::Accepted;
}

const char* DescribeVerdict(PackageVerdict verdict) {
  switch (verdict) {
    case PackageVerdict::Accepted: return "package accepted";
    case PackageVerdict::NoPath: return "no package file name given";
    case PackageVerdict::NoContentKey: return "the content key file is missing or malformed";
    case PackageVerdict::CannotOpen: return "the package file cannot be opened";
    case PackageVerdict::ReadFailed: return "an entry of the package cannot be read";
    case PackageVerdict::NoMemory: return "not enough memory to read the package";
    case PackageVerdict::Unusable:
      return "the package is not usable (renamed file, catalog not valid, unlisted entry or no Firmware entry)";
    case PackageVerdict::BadSignature: return "the package signature does not verify";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown verdict";
}

int32_t DecryptEntryData(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                         const unsigned char* iv, unsigned char* out) {
  // Without hooks the whole ciphertext is one slice. The result is the plaintext length: 48
  // ciphertext bytes whose last block ends with four bytes of value 4 give 44, and a wrong padding
  // drops that whole block, giving 32.
  return DecryptEntrySlices(ciphertext, length, key, iv, out, nullptr);
}
