// The cryptography the package reader needs, behind one small interface with
// a backend per system: OpenSSL's libcrypto (openssl_crypto.cpp) or the
// Windows CNG (win_crypto.cpp). Both must agree byte for byte; the shared
// vector table in tests/crypto holds them to it.
#pragma once

#include <cstddef>
#include <memory>

namespace crypto {

inline constexpr std::size_t SHA256_SIZE = 32;
inline constexpr std::size_t SHA512_SIZE = 64;
inline constexpr std::size_t AES256_KEY_SIZE = 32;
inline constexpr std::size_t AES_BLOCK_SIZE = 16;

// One-shot digests into out (SHA256_SIZE or SHA512_SIZE bytes); false when
// the digest cannot be computed.
bool Sha256(const unsigned char* data, std::size_t length, unsigned char* out);
bool Sha512(const unsigned char* data, std::size_t length, unsigned char* out);

// RSA PKCS #1 v1.5 verification of a SHA-512 digest (SHA512_SIZE bytes)
// with an RSA public key in PEM form (SubjectPublicKeyInfo). True only for a
// signature that verifies; a key that is not RSA never verifies.
bool VerifyRsaSha512(const char* publicKeyPem, const unsigned char* digest, const unsigned char* signature,
                     std::size_t signatureLength);

// AES-256-CBC decryption of whole blocks, chunk after chunk, each chunk
// chained to the one before. Padding is the caller's business.
class CbcDecryptor {
 public:
  // key: AES256_KEY_SIZE bytes; iv: AES_BLOCK_SIZE bytes.
  CbcDecryptor(const unsigned char* key, const unsigned char* iv);
  ~CbcDecryptor();
  CbcDecryptor(const CbcDecryptor&) = delete;
  CbcDecryptor& operator=(const CbcDecryptor&) = delete;

  // False when the system could not set the cipher up.
  bool Ready() const;
  // Decrypts length bytes (a multiple of AES_BLOCK_SIZE) into out, which may
  // be in itself; false on failure or a length that is not whole blocks.
  bool Decrypt(const unsigned char* in, std::size_t length, unsigned char* out);

 private:
  struct State;  // the backend's cipher state
  struct StateDelete {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, StateDelete> state_;
};

// Overwrites a secret in memory in a way the compiler keeps.
void Cleanse(void* data, std::size_t length);

}  // namespace crypto
