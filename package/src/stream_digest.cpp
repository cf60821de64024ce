/*
 * Computes a SHA-512 over a file's first bytes while a reader feeds it what it reads. Start resets
 * the state. Feed hashes each read that continues at hashedUpTo_, filling any gap from the file,
 * and Finish hashes the rest up to the signed length. Once inOrder_ turns false it stays false
 * until Start, and Finish then hashes again from byte 0.
 */
#include "stream_digest.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kChunk = 256 * 1024;

}  // namespace

bool StreamDigest::Start() {
  context_.reset(EVP_MD_CTX_new());
  hashedUpTo_ = 0;
  inOrder_ = true;
  return context_ && EVP_DigestInit_ex(context_.get(), EVP_sha512(), nullptr) == 1;
}

bool StreamDigest::HashFileRange(std::FILE* file, int64_t from, int64_t to) {
  if (std::fseek(file, from, SEEK_SET) != 0) return false;
  // The buffer is at most kChunk bytes; a range of zero length hashes nothing and only moves
  // hashedUpTo_.
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<int64_t>(to - from, kChunk)));
  while (from < to) {
    auto want = static_cast<std::size_t>(std::min<int64_t>(to - from, static_cast<int64_t>(chunk.size())));
    if (std::fread(chunk.data(), 1, want, file) != want) return false;
    if (EVP_DigestUpdate(context_.get(), chunk.data(), want) != 1) return false;
    from += static_cast<int64_t>(want);
  }
  hashedUpTo_ = to;
  return true;
}

void StreamDigest::Feed(std::FILE* file, int64_t position, const unsigned char* bytes, std::size_t length) {
  if (!context_ || !inOrder_) return;
  if (position > hashedUpTo_) {
    // Bytes the reader skipped; the reader's own position is put back.
    long resume = std::ftell(file);
    inOrder_ = resume >= 0 && HashFileRange(file, hashedUpTo_, position) && std::fseek(file, resume, SEEK_SET) == 0;
  }
  inOrder_ = inOrder_ && position == hashedUpTo_ && EVP_DigestUpdate(context_.get(), bytes, length) == 1;
  if (inOrder_) hashedUpTo_ += static_cast<int64_t>(length);
}

bool StreamDigest::Finish(std::FILE* file, int64_t signedLength, unsigned char* digest) {
  if (signedLength <= 0) return false;
  // Also starts over when more than signedLength bytes were already hashed, for example when reads
  // ran past the signed part.
  if (!context_ || !inOrder_ || hashedUpTo_ > signedLength) {
    if (!Start()) return false;
  }
  if (!HashFileRange(file, hashedUpTo_, signedLength)) return false;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context_.get(), digest, &length) == 1 && length == SHA512_SIZE;
}
