// Entry decryption in slices, so that the reader can give back each slice of
// ciphertext as soon as it has been decrypted.
#pragma once

#include <cstdint>
#include <functional>

inline constexpr int32_t DECRYPT_SLICE_SIZE = 1024 * 1024;

// As DecryptEntryData, calling sliceDone(from, to) (offsets into ciphertext)
// once each slice has been consumed.
int32_t DecryptEntrySlices(const unsigned char* ciphertext, int32_t length, const unsigned char* key,
                           const unsigned char* iv, unsigned char* out,
                           const std::function<void(int32_t from, int32_t to)>& sliceDone);
