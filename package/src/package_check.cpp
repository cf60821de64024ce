// The package check: name digest, the RSA signature over the package's signed
// bytes, then the reading of those same bytes.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/package_check.h"
#include "package_verify_key.h"
#include "entry_decrypt.h"
#include "package_image.h"
#include "reader_errors.h"

namespace {

constexpr std::size_t SHA512_SIZE = 64;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

void SetUpOpenSsl() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                      nullptr);
}

std::unique_ptr<EVP_PKEY, KeyFree> ReadVerificationKey() {
  std::unique_ptr<BIO, BioFree> buffer(BIO_new_mem_buf(PACKAGE_VERIFY_KEY_PEM, -1));
  if (!buffer) return nullptr;
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(buffer.get(), nullptr, nullptr, nullptr));
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// RSA PKCS #1 v1.5 verification of a SHA-512 digest with the compiled-in key.
bool VerifyDigest(const unsigned char* digest, const unsigned char* signature) {
  auto key = ReadVerificationKey();
  if (!key) return false;
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha512()) == 1 &&
         EVP_PKEY_verify(context.get(), signature, SIGNATURE_SIZE, digest, SHA512_SIZE) == 1;
}

}  // namespace

bool DigestFileName(const char* name, unsigned char* store) {
  if (name == nullptr || store == nullptr) return false;
  unsigned int length = 0;
  return EVP_Digest(name, std::strlen(name), store, &length, EVP_sha256(), nullptr) == 1 &&
         length == NAME_DIGEST_SIZE;
}

namespace {

PackageVerdict VerdictOfRead(std::error_code result) {
  if (result == ReaderError::NoMemory) return PackageVerdict::NoMemory;
  return result ? PackageVerdict::ReadFailed : PackageVerdict::Accepted;
}

bool SignatureVerifies(const PackageImage& image, const unsigned char* signature) {
  int32_t signedLength = SignedLength(image);
  unsigned char sha512[SHA512_SIZE];
  unsigned int length = 0;
  return signedLength > 0 &&
         EVP_Digest(image.Data(), static_cast<std::size_t>(signedLength), sha512, &length, EVP_sha512(), nullptr) == 1 &&
         length == SHA512_SIZE && VerifyDigest(sha512, signature);
}

}  // namespace

PackageVerdict CheckPackageVerdict(const char* path, PackageRecord* package) {
  if (path == nullptr || *path == '\0' || package == nullptr) return PackageVerdict::NoPath;
  SetUpOpenSsl();
  // The package's own name, as this platform separates paths, seeds the IV.
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  if (*name == '\0') return PackageVerdict::NoPath;
  EntryKeys keys;
  if (!DigestFileName(name, keys.nameDigest)) return PackageVerdict::CannotOpen;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return PackageVerdict::CannotOpen;
  // One copy of the file: the signature is verified over it before a single
  // byte of it is parsed or decrypted, and the reader then works on it alone.
  PackageImage image;
  if (std::error_code loaded = image.Load(file.get())) return VerdictOfRead(loaded);
  file.reset();
  if (SignedLength(image) == 0) return PackageVerdict::Unusable;
  std::memcpy(package->signature, image.Data() + SignedLength(image), SIGNATURE_SIZE);
  if (!SignatureVerifies(image, package->signature)) return PackageVerdict::BadSignature;
  if (!BuildContentKey(keys.contentKey)) return PackageVerdict::NoContentKey;
  int32_t signedLength = 0;
  if (std::error_code result = ReadPackageImage(image, keys, package, &signedLength)) return VerdictOfRead(result);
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
  return "unknown verdict";
}

int32_t DecryptEntrySlices(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                           const unsigned char* iv, unsigned char* out, const DecryptSliceHooks* hooks) {
  if (ciphertext == nullptr || key == nullptr || iv == nullptr || out == nullptr || length <= 0) return 0;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1) return 0;
  int32_t body = 0;
  for (int32_t from = 0; from < length;) {
    // Without a reader to tell, one slice: out may then be the ciphertext itself.
    int32_t slice = hooks != nullptr ? std::min(DECRYPT_SLICE_SIZE, length - from) : length;
    if (hooks != nullptr && hooks->before) hooks->before(from, from + slice);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), out + body, &written, ciphertext + from, slice) != 1) return body;
    body += written;
    if (hooks != nullptr && hooks->after) hooks->after(from, from + slice);
    from += slice;
  }
  int tail = 0;
  // A failed padding check keeps what the update delivered, without the last block.
  if (EVP_DecryptFinal_ex(context.get(), out + body, &tail) != 1) return body;
  return body + tail;
}

int32_t DecryptEntryData(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                         const unsigned char* iv, unsigned char* out) {
  return DecryptEntrySlices(ciphertext, length, key, iv, out, nullptr);
}
