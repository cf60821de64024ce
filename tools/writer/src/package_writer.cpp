/*
 * Builds signed .ppu packages in memory. BuildPackage hashes the file name into an IV, encrypts
 * the catalog and then each image with the same key and IV, and wraps each ciphertext as a ustar
 * entry through AppendEntry and MakeEntryHeader. It then adds two zero end blocks and appends an
 * RSA SHA-512 signature over every byte before it. LoadSigningKey only yields keys whose signature
 * size is 512 bytes, and AppendSignature relies on that. Failures return false or null, with the
 * message passed through Fail when an error pointer is given.
 */
#include "ppu/package_writer.h"

#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace ppu {
namespace {

// Deleters that let unique_ptr free OpenSSL contexts and close files on every return path.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The ustar name field is 100 bytes, so names longer than that are refused.
constexpr std::size_t kNameField = 100;
// A 4096-bit RSA key yields 512-byte signatures.
constexpr std::size_t kSignatureSize = 512;

// An octal number right-aligned in width-1 digits and a terminating NUL.
void PutOctal(unsigned char* field, std::size_t width, unsigned long long value) {
  // The width includes the NUL. A width of 8 with value 0644 writes "0000644" followed by NUL.
  std::snprintf(reinterpret_cast<char*>(field), width, "%0*llo", static_cast<int>(width - 1), value);
}

// The error pointer may be null. The function always returns false, so callers can return its
// result directly.
bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

bool ReadFile(const std::string& path, Bytes* out, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(error, "cannot open " + path);
  out->clear();
  unsigned char chunk[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) out->insert(out->end(), chunk, chunk + got);
  return std::ferror(file.get()) == 0 ? true : Fail(error, "cannot read " + path);
}

bool WriteFile(const std::string& path, const Bytes& data, std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing before the check lets a failed final flush show in the stream state.
  file.close();
  return file ? true : Fail(error, "cannot write " + path);
}

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  // Only '/' separates parts. "dir/a.ppu" gives "a.ppu", and a path ending in '/' gives an empty
  // name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PackageIv(const std::string& fileName, unsigned char* iv) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(fileName.data(), fileName.size(), digest, &length, EVP_sha256(), nullptr) != 1) return false;
  // SHA-256 yields 32 bytes, of which the first 16 become the IV. Renaming a package therefore
  // changes the IV a reader derives.
  std::memcpy(iv, digest, kIvSize);
  return true;
}

bool EncryptEntry(const Bytes& plain, const unsigned char* key, const unsigned char* iv, Bytes* out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1) return false;
  // PKCS #7 always adds 1 to 16 bytes, so one extra block is enough. For example, 32 bytes in give
  // 48 out.
  out->resize(plain.size() + 16);
  int body = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(context.get(), out->data(), &body, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out->data() + body, &tail) != 1)
    return false;
  // Shrinks the buffer to the bytes actually written by the update and final steps.
  out->resize(static_cast<std::size_t>(body + tail));
  return true;
}

bool MakeEntryHeader(const std::string& name, std::size_t size, unsigned char* header, std::string* error) {
  // A name of exactly 100 characters fills the field with no NUL.
  if (name.empty() || name.size() > kNameField) return Fail(error, "entry name must have 1 to 100 characters: " + name);
  std::memset(header, 0, kBlock);
  std::memcpy(header, name.data(), name.size());
  PutOctal(header + 100, 8, 0644);                                   // mode
  PutOctal(header + 108, 8, 0);                                      // uid
  PutOctal(header + 116, 8, 0);                                      // gid
  // A width of 12 leaves room for 11 octal digits of the size.
  PutOctal(header + 124, 12, size);                                  // size
  PutOctal(header + 136, 12, static_cast<unsigned long long>(std::time(nullptr)));  // mtime
  header[156] = '0';                                                 // regular file
  std::memcpy(header + 257, "ustar", 6);                             // magic with its NUL
  std::memcpy(header + 263, "00", 2);                                // version
  // The checksum counts its own field as eight blanks.
  std::memset(header + 148, ' ', 8);
  unsigned long sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += header[i];
  // Six octal digits and a NUL fill offsets 148 to 154. Offset 155 then gets a space, giving the
  // digits-NUL-space form.
  std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06lo", sum);
  header[155] = ' ';
  return true;
}

bool AppendEntry(Bytes* package, const std::string& name, const Bytes& data, std::string* error) {
  unsigned char header[kBlock];
  if (!MakeEntryHeader(name, data.size(), header, error)) return false;
  package->insert(package->end(), header, header + kBlock);
  package->insert(package->end(), data.begin(), data.end());
  package->insert(package->end(), kBlock - data.size() % kBlock, 0);
  return true;
}

SigningKey LoadSigningKey(const std::string& pemPath, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(pemPath.c_str(), "rb"));
  if (!file) {
    Fail(error, "cannot open signing key " + pemPath);
    return nullptr;
  }
  SigningKey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  // The size check demands a 512-byte signature size, which means a 4096-bit modulus.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_size(key.get()) != kSignatureSize) {
    Fail(error, "signing key must be an RSA-4096 private key in PEM form: " + pemPath);
    return nullptr;
  }
  return key;
}

bool AppendSignature(Bytes* package, EVP_PKEY* key, std::string* error) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  unsigned char signature[kSignatureSize];
  std::size_t length = sizeof signature;
  // DigestSign both hashes with SHA-512 and signs. A length other than 512 is treated as failure.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha512(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, package->data(), package->size()) != 1 ||
      length != kSignatureSize)
    return Fail(error, "signing failed");
  package->insert(package->end(), signature, signature + kSignatureSize);
  return true;
}

bool BuildPackage(const Bytes& catalog, const std::vector<ImageFile>& images, const std::string& fileName,
                  const unsigned char* contentKey, EVP_PKEY* signingKey, Bytes* out, std::string* error) {
  unsigned char iv[kIvSize];
  // The IV depends on fileName, so it must be the name the package will be read under.
  if (fileName.empty() || !PackageIv(fileName, iv)) return Fail(error, "no package file name");
  out->clear();
  // cipher is reused for every entry, and EncryptEntry resizes it on each call.
  Bytes cipher;
  if (!EncryptEntry(catalog, contentKey, iv, &cipher)) return Fail(error, "cannot encrypt the catalog");
  // The catalog is always the first entry, ahead of the images in their given order.
  if (!AppendEntry(out, "catalog.json.enc", cipher, error)) return false;
  for (const ImageFile& image : images) {
    if (!EncryptEntry(image.data, contentKey, iv, &cipher)) return Fail(error, "cannot encrypt " + image.name);
    if (!AppendEntry(out, image.name + ".enc", cipher, error)) return false;
  }
  out->insert(out->end(), 2 * kBlock, 0);  // tar end blocks, covered by the signature
  // The signature is appended last because it covers everything before it, end blocks included.
  return AppendSignature(out, signingKey, error);
}

}  // namespace ppu
