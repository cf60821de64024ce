// The package reader's cryptography with OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>

#include "crypto.h"

namespace crypto {
namespace {

// Error strings and algorithms once per process; later calls do nothing.
void SetUp() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                      nullptr);
}

// Deleters that let unique_ptr release the libcrypto objects on every return path.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// Data may be null only when length is zero; success also needs the digest to have exactly size
// bytes, so a kind and size that disagree give false.
bool Digest(const EVP_MD* kind, const unsigned char* data, std::size_t length, unsigned char* out,
            std::size_t size) {
  if ((data == nullptr && length > 0) || out == nullptr) return false;
  SetUp();
  unsigned int written = 0;
  return EVP_Digest(data, length, out, &written, kind, nullptr) == 1 && written == size;
}

std::unique_ptr<EVP_PKEY, KeyFree> ReadRsaPublicKey(const char* pem) {
  // A length of -1 makes the BIO read the PEM text up to its terminating NUL.
  std::unique_ptr<BIO, BioFree> buffer(BIO_new_mem_buf(pem, -1));
  if (!buffer) return nullptr;
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(buffer.get(), nullptr, nullptr, nullptr));
  // A key of any other type is dropped here, so the caller sees no key and verification fails.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

}  // namespace

bool Sha256(const unsigned char* data, std::size_t length, unsigned char* out) {
  return Digest(EVP_sha256(), data, length, out, SHA256_SIZE);
}

bool Sha512(const unsigned char* data, std::size_t length, unsigned char* out) {
  return Digest(EVP_sha512(), data, length, out, SHA512_SIZE);
}

bool VerifyRsaSha512(const char* publicKeyPem, const unsigned char* digest, const unsigned char* signature,
                     std::size_t signatureLength) {
  if (publicKeyPem == nullptr || digest == nullptr || signature == nullptr) return false;
  SetUp();
  auto key = ReadRsaPublicKey(publicKeyPem);
  if (!key) return false;
  // Each step runs only when the one before succeeded; EVP_PKEY_verify returns 1 only for a good
  // signature and 0 or a negative value for a bad one or an error, all of which give false. The
  // digest is checked as given, not hashed again.
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha512()) == 1 &&
         EVP_PKEY_verify(context.get(), signature, signatureLength, digest, SHA512_SIZE) == 1;
}

// A null context marks a decryptor that could not be set up.
struct CbcDecryptor::State {
  EVP_CIPHER_CTX* context = nullptr;
};

void CbcDecryptor::StateDelete::operator()(State* state) const {
  EVP_CIPHER_CTX_free(state->context);
  delete state;
}

// The state is allocated before the argument checks, so Ready can read it even when key or iv is
// null and then reports false.
CbcDecryptor::CbcDecryptor(const unsigned char* key, const unsigned char* iv) : state_(new State) {
  if (key == nullptr || iv == nullptr) return;
  SetUp();
  state_->context = EVP_CIPHER_CTX_new();
  if (state_->context == nullptr) return;
  // Whole blocks only: the padding check is the caller's.
  if (EVP_DecryptInit_ex(state_->context, EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(state_->context, 0) != 1) {
    EVP_CIPHER_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

CbcDecryptor::~CbcDecryptor() = default;

bool CbcDecryptor::Ready() const { return state_->context != nullptr; }

bool CbcDecryptor::Decrypt(const unsigned char* in, std::size_t length, unsigned char* out) {
  // The length must fit the int that EVP_DecryptUpdate takes.
  if (!Ready() || length % AES_BLOCK_SIZE != 0 || length > static_cast<std::size_t>(INT32_MAX)) return false;
  if (length == 0) return true;
  int written = 0;
  // With padding off, each call writes exactly as many bytes as it reads, and the context keeps
  // the last ciphertext block as the chaining value for the next call.
  return EVP_DecryptUpdate(state_->context, out, &written, in, static_cast<int>(length)) == 1 &&
         static_cast<std::size_t>(written) == length;
}

void Cleanse(void* data, std::size_t length) { OPENSSL_cleanse(data, length); }

}  // namespace crypto
