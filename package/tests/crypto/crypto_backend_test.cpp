// The crypto backend of this system against the vector table the openssl
// command made (make-vectors.sh): every backend must give these bytes and
// refuse the same tampered inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto.h"
#include "entry_decrypt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One line of vectors.txt. Its first word names the kind and the remaining words are hex fields
// whose order depends on the kind: message then digest for the digests, and key, IV, plaintext,
// ciphertext for aes-256-cbc.
struct Vector {
  std::string kind;
  std::vector<Bytes> fields;
};

// "-" stands for an empty field, so empty messages can appear in the table. Otherwise each pair of
// hex digits gives one byte, and the i + 1 < size bound drops a lone trailing digit: "0a1" gives
// just 0x0a.
Bytes FromHex(const std::string& text) {
  Bytes bytes;
  if (text == "-") return bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ReadFile(const std::string& name) {
  std::ifstream file(std::string(VOXA_CRYPTO_VECTORS) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Rereads the whole table on each call and keeps the table's line order, so the tests that pick a
// vector by position (at(0), [4], back()) depend on that order. Blank lines and lines of other
// kinds are skipped.
std::vector<Vector> VectorsOf(const std::string& kind) {
  std::istringstream table(ReadFile("vectors.txt"));
  std::vector<Vector> found;
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    Vector vector;
    if (!(words >> vector.kind) || vector.kind != kind) continue;
    for (std::string word; words >> word;) vector.fields.push_back(FromHex(word));
    found.push_back(vector);
  }
  return found;
}

// An empty vector's data() may be null. Handing over a pointer to a static byte instead lets a
// zero-length input be told apart from the null buffer that DigestRefusesMissingBuffers expects to
// be refused.
const unsigned char* DataOf(const Bytes& bytes) {
  static const unsigned char kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

TEST(CryptoVectors, DigestsMatchTheTable) {
  struct Kind {
    const char* name;
    std::size_t size;
    bool (*digest)(const unsigned char*, std::size_t, unsigned char*);
  };
  for (const Kind& kind : {Kind{"sha256", crypto::SHA256_SIZE, crypto::Sha256},
                           Kind{"sha512", crypto::SHA512_SIZE, crypto::Sha512}}) {
    auto vectors = VectorsOf(kind.name);
    // The table holds five vectors of each digest kind. Each digest goes into a buffer of its
    // kind's own size and must match the table byte for byte.
    ASSERT_EQ(vectors.size(), 5u) << kind.name;
    for (const Vector& vector : vectors) {
      Bytes digest(kind.size);
      ASSERT_TRUE(kind.digest(DataOf(vector.fields[0]), vector.fields[0].size(), digest.data())) << kind.name;
      EXPECT_EQ(digest, vector.fields[1]) << kind.name << " of " << vector.fields[0].size() << " bytes";
    }
  }
}

// A null input with a nonzero length, and a null output even for an empty input, must each make
// the digest return false.
TEST(CryptoVectors, DigestRefusesMissingBuffers) {
  unsigned char digest[crypto::SHA512_SIZE];
  EXPECT_FALSE(crypto::Sha256(nullptr, 3, digest));
  EXPECT_FALSE(crypto::Sha512(DataOf({}), 0, nullptr));
}

// Uses EXPECT rather than ASSERT because this helper returns a value; a failing digest is recorded
// as a failure and the zero-filled buffer is returned.
Bytes Sha512Of(const Bytes& message) {
  Bytes digest(crypto::SHA512_SIZE);
  EXPECT_TRUE(crypto::Sha512(DataOf(message), message.size(), digest.data()));
  return digest;
}

// The digest is passed without a length, so it must be a full SHA512_SIZE-byte digest. The PEM
// text goes in as a NUL-terminated string.
bool Verifies(const std::string& pem, const Bytes& digest, const Bytes& signature) {
  return crypto::VerifyRsaSha512(pem.c_str(), digest.data(), signature.data(), signature.size());
}

TEST(CryptoVectors, SignaturesOfTheTableVerify) {
  const std::string key = ReadFile("rsa-public.pem");
  auto vectors = VectorsOf("rsa-sha512");
  ASSERT_EQ(vectors.size(), 2u);
  for (const Vector& vector : vectors) {
    // Each message is hashed here, and its 512-byte signature is checked against that digest with
    // the public key.
    EXPECT_EQ(vector.fields[1].size(), 512u);
    EXPECT_TRUE(Verifies(key, Sha512Of(vector.fields[0]), vector.fields[1]));
  }
}

TEST(CryptoVectors, TamperedSignaturesKeysAndDigestsAreRefused) {
  const std::string key = ReadFile("rsa-public.pem");
  const Vector vector = VectorsOf("rsa-sha512").at(0);
  const Bytes digest = Sha512Of(vector.fields[0]);
  const Bytes signature = vector.fields[1];
  struct Case {
    const char* what;
    std::string key;
    Bytes digest;
    Bytes signature;
  };
  std::vector<Case> cases;
  // Flips the low bit of the first, a middle and the last of the 512 signature bytes; each copy
  // must be refused.
  for (std::size_t at : {std::size_t{0}, std::size_t{255}, std::size_t{511}}) {
    Bytes changed = signature;
    changed[at] ^= 0x01;
    cases.push_back({"a signature byte changed", key, digest, changed});
  }
  Bytes otherDigest = digest;
  otherDigest.at(63) ^= 0x80;  // at(): the optimiser cannot see the copy is not empty
  cases.push_back({"another digest", key, otherDigest, signature});
  cases.push_back({"the other message's signature", key, digest, VectorsOf("rsa-sha512").at(1).fields[1]});
  cases.push_back({"a shortened signature", key, digest, Bytes(signature.begin(), signature.end() - 1)});
  cases.push_back({"a key that is not RSA", ReadFile("ec-public.pem"), digest, signature});
  std::string brokenKey = key;
  // Swapping between 'A' and 'B' always changes character 100 of the PEM text, whatever it held
  // before.
  brokenKey[100] = brokenKey[100] == 'A' ? 'B' : 'A';
  cases.push_back({"a changed key", brokenKey, digest, signature});
  cases.push_back({"no key at all", "not a key", digest, signature});
  for (const Case& c : cases) EXPECT_FALSE(Verifies(c.key, c.digest, c.signature)) << c.what;
  EXPECT_FALSE(crypto::VerifyRsaSha512(nullptr, digest.data(), signature.data(), signature.size()));
}

struct CbcVector {
  Bytes key, iv, plaintext, ciphertext;
};

std::vector<CbcVector> CbcVectors() {
  std::vector<CbcVector> vectors;
  for (const Vector& v : VectorsOf("aes-256-cbc"))
    vectors.push_back({v.fields[0], v.fields[1], v.fields[2], v.fields[3]});
  return vectors;
}

// The output is given the ciphertext's full length. The return value is the delivered length,
// which the tests compare with the plaintext's length; hooks default to none.
int32_t Decrypt(const CbcVector& v, const Bytes& ciphertext, Bytes* out, const DecryptSliceHooks* hooks = nullptr) {
  out->assign(ciphertext.size(), 0);
  return DecryptEntrySlices(ciphertext.data(), static_cast<int32_t>(ciphertext.size()), v.key.data(), v.iv.data(),
                            out->data(), hooks);
}

TEST(CryptoVectors, EntryDecryptionGivesThePlaintextAlsoInPlace) {
  auto vectors = CbcVectors();
  ASSERT_EQ(vectors.size(), 7u);
  for (const CbcVector& v : vectors) {
    Bytes out;
    int32_t length = Decrypt(v, v.ciphertext, &out);
    ASSERT_EQ(length, static_cast<int32_t>(v.plaintext.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), v.plaintext);
    // The in-place run works on a copy, with one pointer as both input and output, so v.ciphertext
    // stays intact for the later checks.
    Bytes inPlace = v.ciphertext;
    ASSERT_EQ(DecryptEntrySlices(inPlace.data(), static_cast<int32_t>(inPlace.size()), v.key.data(), v.iv.data(),
                                 inPlace.data(), nullptr),
              length);
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + length), v.plaintext);
  }
}

// Every chunking of one ciphertext gives the same plaintext: each chunk goes on
// from the previous chunk's last ciphertext block.
TEST(CryptoVectors, ChunksChainLikeOneDecryption) {
  // The last vector's 1008-byte ciphertext is 63 blocks of 16 and holds 1000 bytes of plaintext;
  // only those 1000 bytes are compared.
  const CbcVector v = CbcVectors().back();
  ASSERT_EQ(v.ciphertext.size(), 1008u);
  // Each chunk size is a whole number of blocks. 496 splits the text as 496, 496 and 16, so a
  // short final chunk is covered too.
  for (std::size_t chunk : {std::size_t{16}, std::size_t{48}, std::size_t{496}, std::size_t{1008}}) {
    for (bool inPlace : {false, true}) {
      // One decryptor serves all the chunks and carries the chaining state from call to call. In
      // place, each chunk's last ciphertext block must be kept before it is overwritten, and the
      // in-place runs check that.
      crypto::CbcDecryptor decryptor(v.key.data(), v.iv.data());
      ASSERT_TRUE(decryptor.Ready());
      Bytes buffer = v.ciphertext;
      Bytes out(v.ciphertext.size());
      for (std::size_t from = 0; from < buffer.size(); from += chunk) {
        std::size_t length = std::min(chunk, buffer.size() - from);
        unsigned char* target = inPlace ? buffer.data() + from : out.data() + from;
        ASSERT_TRUE(decryptor.Decrypt(buffer.data() + from, length, target)) << chunk;
      }
      const Bytes& plain = inPlace ? buffer : out;
      EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 1000), v.plaintext) << "chunks of " << chunk;
    }
  }
}

// 15 bytes is less than one block and is refused, while zero bytes is accepted. A null key or a
// null IV leaves the decryptor not Ready.
TEST(CryptoVectors, DecryptorRefusesPartialBlocksAndMissingKeys) {
  const CbcVector v = CbcVectors().back();
  crypto::CbcDecryptor decryptor(v.key.data(), v.iv.data());
  Bytes out(v.ciphertext.size());
  EXPECT_FALSE(decryptor.Decrypt(v.ciphertext.data(), 15, out.data()));
  EXPECT_TRUE(decryptor.Decrypt(v.ciphertext.data(), 0, out.data()));
  EXPECT_FALSE(crypto::CbcDecryptor(nullptr, v.iv.data()).Ready());
  EXPECT_FALSE(crypto::CbcDecryptor(v.key.data(), nullptr).Ready());
}

// A package whose entry was tampered with decrypts to what the padding rule
// says, the same on every backend: a broken last block is never delivered.
TEST(CryptoVectors, TamperedCiphertextsLoseTheirLastBlock) {
  // 20 plaintext bytes fill two 16-byte blocks with 12 bytes of padding, so the padding count byte
  // is 0x0C.
  const CbcVector v = CbcVectors()[4];  // 20 bytes of plaintext in two blocks
  ASSERT_EQ(v.ciphertext.size(), 32u);
  struct Case {
    const char* what;
    Bytes key;
    Bytes ciphertext;
    int32_t delivered;
  };
  Bytes wrongKey = v.key;
  wrongKey.at(0) ^= 0xFF;
  // In CBC the second block's plaintext is XORed with the first ciphertext block, so ciphertext
  // byte 15 maps onto plaintext byte 31. 0x0C ^ 0x01 gives a count of 13, and 0x0C ^ 0x0C gives 0.
  Bytes padFlipped = v.ciphertext;
  padFlipped.at(15) ^= 0x01;  // the last plaintext byte, the padding count, changes
  Bytes padZeroed = v.ciphertext;
  padZeroed.at(15) ^= 0x0C;  // the count becomes 0
  // The broken cases (a wrong key, a bad count, 31 bytes) each keep only the first whole block, 16
  // bytes. Fewer than 16 bytes deliver nothing.
  const Case cases[] = {
      {"the right key", v.key, v.ciphertext, 20},
      {"a wrong key", wrongKey, v.ciphertext, 16},
      {"a changed padding count", v.key, padFlipped, 16},
      {"a padding count of zero", v.key, padZeroed, 16},
      {"a ciphertext cut inside its last block", v.key, Bytes(v.ciphertext.begin(), v.ciphertext.end() - 1), 16},
      {"less than one block", v.key, Bytes(v.ciphertext.begin(), v.ciphertext.begin() + 15), 0},
  };
  for (const Case& c : cases) {
    // Decrypt takes its key from the vector, so each case gets a copy carrying its own key.
    CbcVector keyed = v;
    keyed.key = c.key;
    Bytes out;
    EXPECT_EQ(Decrypt(keyed, c.ciphertext, &out), c.delivered) << c.what;
  }
}

// A ciphertext of several slices, with the reader's hooks around each, gives
// what one decryption of the whole gives.
TEST(CryptoVectors, SlicedDecryptionMatchesTheWhole) {
  const CbcVector v = CbcVectors().back();
  // Two full slices plus 48 bytes, so the third slice is shorter than the other two.
  Bytes big(static_cast<std::size_t>(DECRYPT_SLICE_SIZE) * 2 + 48);
  std::uint32_t seed = 12345;
  for (unsigned char& byte : big) {
    // A fixed-seed linear congruential generator, with its top byte taken, fills the buffer with
    // the same bytes on every run.
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  // CBC decrypts a block from that block and the one before it. The table's last two ciphertext
  // blocks therefore give back its last plaintext block, with valid padding, whatever random bytes
  // come before them.
  std::copy(v.ciphertext.end() - 32, v.ciphertext.end(), big.end() - 32);  // ends in valid padding
  Bytes whole;
  int32_t wholeLength = Decrypt(v, big, &whole);
  std::vector<std::pair<int32_t, int32_t>> before, after;
  // Each hook records the (from, to) range it is called with. Both hooks must see the same three
  // ranges, and the last one ends at the buffer's size.
  DecryptSliceHooks hooks{[&](int32_t from, int32_t to) { before.emplace_back(from, to); },
                          [&](int32_t from, int32_t to) { after.emplace_back(from, to); }};
  Bytes sliced;
  EXPECT_EQ(Decrypt(v, big, &sliced, &hooks), wholeLength);
  EXPECT_EQ(wholeLength, static_cast<int32_t>(big.size()) - 8);  // the table's 1000 bytes end with 8 of padding
  EXPECT_EQ(sliced, whole);
  const int32_t size = static_cast<int32_t>(big.size());
  const std::vector<std::pair<int32_t, int32_t>> slices = {
      {0, DECRYPT_SLICE_SIZE}, {DECRYPT_SLICE_SIZE, 2 * DECRYPT_SLICE_SIZE}, {2 * DECRYPT_SLICE_SIZE, size}};
  EXPECT_EQ(before, slices);
  EXPECT_EQ(after, slices);
}

}  // namespace
