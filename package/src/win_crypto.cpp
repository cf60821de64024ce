// The package reader's cryptography with the Windows CNG (bcrypt) and, for
// reading the PEM public key, the certificate library's decoders (crypt32).
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <limits>
#include <vector>

#include "crypto.h"

namespace crypto {
namespace {

// The system's lengths are 32 bits.
constexpr std::size_t kMaxLength = std::numeric_limits<ULONG>::max();

// NTSTATUS success and informational values are non-negative; warnings and errors are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// Opens a provider for the named algorithm and closes it on scope exit; the handle stays null when
// opening fails, which callers test.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Algorithm(const wchar_t* name, ULONG flags = 0) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, name, nullptr, flags))) handle = nullptr;
  }
  ~Algorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
};

struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  Key() = default;
  ~Key() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// Buffers that CryptDecodeObjectEx allocates under CRYPT_DECODE_ALLOC_FLAG are released with
// LocalFree.
struct LocalMemory {
  void* memory = nullptr;
  ~LocalMemory() {
    if (memory != nullptr) LocalFree(memory);
  }
};

// Hashes in one call, with a provider opened and closed each time; size must be the algorithm's
// exact digest length or finishing the hash fails.
bool Digest(const wchar_t* algorithm, const unsigned char* data, std::size_t length, unsigned char* out,
            std::size_t size) {
  // Lengths above ULONG's range would be cut short by the casts below.
  if ((data == nullptr && length > 0) || out == nullptr || length > kMaxLength) return false;
  Algorithm provider(algorithm);
  if (provider.handle == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(provider.handle, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  // The API takes no const input; it does not write to it.
  bool done = Succeeded(BCryptHashData(hash, const_cast<unsigned char*>(data), static_cast<ULONG>(length), 0)) &&
              Succeeded(BCryptFinishHash(hash, out, static_cast<ULONG>(size), 0));
  // The hash object is destroyed whether hashing succeeded or not.
  BCryptDestroyHash(hash);
  return done;
}

// PEM text → DER → SubjectPublicKeyInfo → a CNG key; null when any step fails
// or the key is not RSA.
bool ImportRsaPublicKey(const char* pem, Key* key) {
  DWORD derLength = 0;
  // The first call, with no buffer, only reports the DER length; the second decodes into a buffer
  // of that size.
  if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &derLength, nullptr, nullptr)) return false;
  std::vector<BYTE> der(derLength);
  if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der.data(), &derLength, nullptr, nullptr)) return false;
  LocalMemory decoded;
  DWORD infoLength = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), derLength, CRYPT_DECODE_ALLOC_FLAG,
                           nullptr, &decoded.memory, &infoLength))
    return false;
  auto* info = static_cast<CERT_PUBLIC_KEY_INFO*>(decoded.memory);
  // Any key whose algorithm identifier is not rsaEncryption is refused.
  if (info->Algorithm.pszObjId == nullptr || std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) return false;
  return CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key->handle) != FALSE;
}

}  // namespace

bool Sha256(const unsigned char* data, std::size_t length, unsigned char* out) {
  return Digest(BCRYPT_SHA256_ALGORITHM, data, length, out, SHA256_SIZE);
}

bool Sha512(const unsigned char* data, std::size_t length, unsigned char* out) {
  return Digest(BCRYPT_SHA512_ALGORITHM, data, length, out, SHA512_SIZE);
}

bool VerifyRsaSha512(const char* publicKeyPem, const unsigned char* digest, const unsigned char* signature,
                     std::size_t signatureLength) {
  if (publicKeyPem == nullptr || digest == nullptr || signature == nullptr || signatureLength > kMaxLength)
    return false;
  Key key;
  if (!ImportRsaPublicKey(publicKeyPem, &key)) return false;
  // Names SHA-512 in the PKCS #1 v1.5 padding, so the signature must carry a SHA-512 DigestInfo
  // over exactly SHA512_SIZE digest bytes.
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA512_ALGORITHM};
  return Succeeded(BCryptVerifySignature(key.handle, &padding, const_cast<unsigned char*>(digest), SHA512_SIZE,
                                         const_cast<unsigned char*>(signature), static_cast<ULONG>(signatureLength),
                                         BCRYPT_PAD_PKCS1));
}

// The IV carries the CBC chain from one Decrypt call to the next; ready is set only when every
// setup step has succeeded.
struct CbcDecryptor::State {
  Algorithm aes{BCRYPT_AES_ALGORITHM};
  Key key;
  unsigned char iv[AES_BLOCK_SIZE] = {};
  bool ready = false;
};

void CbcDecryptor::StateDelete::operator()(State* state) const {
  // The chain state is wiped before the memory goes back; the Key member destroys the key handle.
  Cleanse(state->iv, sizeof state->iv);
  delete state;
}

CbcDecryptor::CbcDecryptor(const unsigned char* key, const unsigned char* iv) : state_(new State) {
  if (key == nullptr || iv == nullptr || state_->aes.handle == nullptr) return;
  // The size given includes the terminating wide NUL of the mode name.
  static const wchar_t kCbc[] = BCRYPT_CHAIN_MODE_CBC;
  if (!Succeeded(BCryptSetProperty(state_->aes.handle, BCRYPT_CHAINING_MODE,
                                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kCbc)), sizeof kCbc, 0)))
    return;
  // Always AES256_KEY_SIZE bytes of key; CNG allocates the key object itself when no buffer is
  // given.
  if (!Succeeded(BCryptGenerateSymmetricKey(state_->aes.handle, &state_->key.handle, nullptr, 0,
                                            const_cast<unsigned char*>(key), AES256_KEY_SIZE, 0)))
    return;
  std::memcpy(state_->iv, iv, AES_BLOCK_SIZE);
  state_->ready = true;
}

CbcDecryptor::~CbcDecryptor() = default;

bool CbcDecryptor::Ready() const { return state_->ready; }

bool CbcDecryptor::Decrypt(const unsigned char* in, std::size_t length, unsigned char* out) {
  // Only whole blocks are taken and no padding is removed, since no padding flag is passed.
  if (!Ready() || length % AES_BLOCK_SIZE != 0 || length > kMaxLength) return false;
  if (length == 0) return true;
  // The chain goes on from this chunk's last ciphertext block. Not every
  // implementation writes the IV back, so it is taken here, before out
  // (which may be in) is overwritten.
  unsigned char nextIv[AES_BLOCK_SIZE];
  std::memcpy(nextIv, in + length - AES_BLOCK_SIZE, AES_BLOCK_SIZE);
  unsigned char iv[AES_BLOCK_SIZE];
  // A copy goes to the call, which may change the IV buffer it is given.
  std::memcpy(iv, state_->iv, AES_BLOCK_SIZE);
  ULONG written = 0;
  bool done = Succeeded(BCryptDecrypt(state_->key.handle, const_cast<unsigned char*>(in), static_cast<ULONG>(length),
                                      nullptr, iv, AES_BLOCK_SIZE, out, static_cast<ULONG>(length), &written, 0)) &&
              written == length;
  // With nextIv as the chain, two calls of 32 and 16 bytes give the same plaintext as one call of
  // 48.
  std::memcpy(state_->iv, nextIv, AES_BLOCK_SIZE);
  return done;
}

// SecureZeroMemory's writes are kept even when the memory is never read again.
void Cleanse(void* data, std::size_t length) { SecureZeroMemory(data, length); }

}  // namespace crypto
