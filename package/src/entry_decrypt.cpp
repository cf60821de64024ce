// Entry decryption: AES-256-CBC with PKCS #7 padding over whole blocks,
// slice by slice, with the padding check as the entries were always read:
// a ciphertext that is not whole blocks delivers its whole blocks, and a last
// block whose padding is wrong is not delivered.
#include <algorithm>

#include "crypto.h"
#include "entry_decrypt.h"

namespace {

constexpr int32_t BLOCK = static_cast<int32_t>(crypto::AES_BLOCK_SIZE);

// The number of padding bytes the last block ends with; 0 when they are wrong.
int32_t PaddingOf(const unsigned char* lastBlock) {
  unsigned char count = lastBlock[BLOCK - 1];
  if (count == 0 || count > BLOCK) return 0;
  for (int32_t i = BLOCK - count; i < BLOCK; ++i)
    if (lastBlock[i] != count) return 0;
  return count;
}

}  // namespace

int32_t DecryptEntrySlices(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                           const unsigned char* iv, unsigned char* out, const DecryptSliceHooks* hooks) {
  if (ciphertext == nullptr || key == nullptr || iv == nullptr || out == nullptr || length <= 0) return 0;
  crypto::CbcDecryptor decryptor(key, iv);
  if (!decryptor.Ready()) return 0;
  const int32_t whole = length - length % BLOCK;
  for (int32_t from = 0; from < length;) {
    // Without a reader to tell, one slice: out may then be the ciphertext itself.
    int32_t slice = hooks != nullptr ? std::min(DECRYPT_SLICE_SIZE, length - from) : length;
    if (hooks != nullptr && hooks->before) hooks->before(from, from + slice);
    int32_t blocks = std::min(slice, whole - from);
    if (blocks > 0 && !decryptor.Decrypt(ciphertext + from, static_cast<std::size_t>(blocks), out + from)) {
      // What was decrypted before stays delivered, less the block that may be padding.
      return std::max(from - BLOCK, 0);
    }
    if (hooks != nullptr && hooks->after) hooks->after(from, from + slice);
    from += slice;
  }
  if (whole != length) return whole;  // a broken last block: only the whole ones
  int32_t padding = PaddingOf(out + whole - BLOCK);
  return padding != 0 ? whole - padding : whole - BLOCK;
}
