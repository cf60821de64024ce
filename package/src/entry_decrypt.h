// Entry decryption in slices, so that the reader can give back each slice of
// ciphertext as soon as it has been decrypted.
#pragma once

#include <cstdint>
#include <functional>

inline constexpr int32_t DECRYPT_SLICE_SIZE = 2 * 1024 * 1024;

// What the caller does around each slice; from and to are offsets into the
// ciphertext (and, at most that far, into out).
struct DecryptSliceHooks {
  std::function<void(int32_t from, int32_t to)> before;  // e.g. populate out's pages
  std::function<void(int32_t from, int32_t to)> after;   // e.g. give back the ciphertext
};

// As DecryptEntryData, slice by slice, with the hooks around each slice.
int32_t DecryptEntrySlices(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                           const unsigned char* iv, unsigned char* out, const DecryptSliceHooks* hooks);
