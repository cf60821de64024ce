// Reading a package file: entry headers, entry data, the catalog walk and the
// signature block.
#include <json.h>
#include <openssl/crypto.h>

#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include "catalog.h"
#include "heap.h"
#include "package/package_check.h"
#include "stream_digest.h"

namespace {

constexpr int32_t kBlock = 512;
constexpr int32_t kNameLength = 100;
constexpr int32_t kSizeOffset = 124;
constexpr int32_t kSizeLength = 12;
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

struct JsonDeleter {
  void operator()(json_value* value) const { json_value_free(value); }
};
using JsonDocument = std::unique_ptr<json_value, JsonDeleter>;

// The key lives on the stack only while one entry is decrypted.
struct ContentKey {
  std::array<unsigned char, CONTENT_KEY_SIZE> bytes{};
  ~ContentKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Octal size field: leading white space, an optional sign, digits 0 to 7 up
// to the first other character. Negative or beyond 32 bits gives -1.
int64_t ParseOctalSize(const unsigned char* field) {
  char text[kSizeLength + 1] = {};
  std::memcpy(text, field, kSizeLength);
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '7'; ++p) {
    value = value * 8 + (*p - '0');
    if (value > kMaxPosition) return -1;
  }
  return negative && value != 0 ? -1 : value;
}

int64_t FileLength(std::FILE* file) {
  long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0) return -1;
  return end;
}

// The file and the digest that sees every byte read from it.
struct Source {
  std::FILE* file;
  StreamDigest* digest;
  void Read(int64_t position, const unsigned char* bytes, std::size_t length) const {
    if (digest != nullptr) digest->Feed(file, position, bytes, length);
  }
};

int32_t ReadEntry(const Source& source, int32_t kind, PackageEntry* entry, int32_t* offset);

catalog::Step ReadFileList(const Source& source, const json_value& list, PackageRecord* package, int32_t* offset) {
  if (!catalog::IsWellFormedFileList(list)) return catalog::kUnusable;
  bool firmwareKept = false;
  for (unsigned int i = 0; i < list.u.array.length; ++i) {
    package_heap::Entry entry(package_heap::AllocZeroed<PackageEntry>());
    if (!entry) return {true, PKG_E_NO_MEMORY};
    if (int32_t result = ReadEntry(source, ENTRY_KIND_FILE, entry.get(), offset); result != 0)
      return {true, result};
    StripEncSuffix(entry->name, ".enc");
    const json_value* fileName = nullptr;
    const json_value* element = catalog::FindFileListElement(list, entry->name, &fileName);
    if (element == nullptr) return catalog::kUnusable;
    entry->info = package_heap::AllocZeroed<EntryInfo>();
    if (entry->info == nullptr || !catalog::FillEntryInfo(entry->info, *element, *fileName))
      return catalog::kUnusable;
    bool firmware = entry->info->type != nullptr && std::strcmp(entry->info->type, ENTRY_TYPE_FIRMWARE) == 0;
    if (InsertEntryByType(&package->entryList, entry.get()) != 0) continue;  // dropped, read on
    entry.release();
    firmwareKept = firmwareKept || firmware;
  }
  return firmwareKept ? catalog::kGoOn : catalog::kUnusable;
}

// Walks the root members in document order; "File list" reads the entries.
catalog::Step ReadCatalog(const Source& source, const json_value& root, PackageRecord* package, int32_t* offset) {
  if (root.type != json_object) return catalog::kUnusable;
  for (const json_object_entry& member : root.u.object) {
    catalog::Step step = catalog::NameIs(member, catalog::FILE_LIST)
                             ? ReadFileList(source, *member.value, package, offset)
                             : catalog::StoreRootMember(package->catalog, member);
    if (step.stop) return step;
  }
  return catalog::kGoOn;
}

void ReadSignature(std::FILE* file, PackageRecord* package, int32_t* signedLength) {
  if (std::fseek(file, -kBlock, SEEK_END) != 0) return;
  long position = std::ftell(file);
  if (position < 0 || position > kMaxPosition) return;
  *signedLength = static_cast<int32_t>(position);
  std::array<unsigned char, SIGNATURE_SIZE> block{};
  if (std::fread(block.data(), 1, block.size(), file) == block.size())
    std::memcpy(package->signature, block.data(), block.size());
}

int32_t ReadPackageContent(const Source& source, PackageRecord* package, int32_t* signedLength,
                           JsonDocument* document);

int32_t ReadEntry(const Source& source, int32_t kind, PackageEntry* entry, int32_t* offset) {
  std::FILE* file = source.file;
  if (file == nullptr || entry == nullptr || offset == nullptr) return PKG_E_READ;
  ContentKey key;
  if (!BuildContentKey(key.bytes.data())) return PKG_E_READ;

  unsigned char header[kBlock];
  if (*offset < 0 || *offset > kMaxPosition - kBlock) return PKG_E_READ;
  if (std::fseek(file, *offset, SEEK_SET) != 0 || std::fread(header, 1, kBlock, file) != kBlock ||
      std::fseek(file, *offset + kBlock, SEEK_SET) != 0)
    return PKG_E_READ;
  source.Read(*offset, header, kBlock);
  *offset += kBlock;

  entry->kind = kind;
  std::memcpy(entry->name, header, kNameLength);
  entry->name[kNameLength] = '\0';

  int64_t size = ParseOctalSize(header + kSizeOffset);
  if (size <= 0) return PKG_E_READ;
  // A size that runs past the end of the file is refused before any allocation.
  int64_t length = FileLength(file);
  if (length < 0 || size > length - *offset) return PKG_E_READ;
  int64_t next = *offset + size - size % kBlock + kBlock;
  if (next > kMaxPosition) return PKG_E_READ;

  auto byteCount = static_cast<std::size_t>(size);
  package_heap::Bytes data(package_heap::AllocEntryData(byteCount));
  if (!data) return PKG_E_NO_MEMORY;
  if (std::fread(data.get(), 1, byteCount, file) != byteCount) return PKG_E_READ;
  source.Read(*offset, data.get(), byteCount);
  *offset = static_cast<int32_t>(next);

  // Decrypted in place: the plaintext is never longer than the ciphertext.
  int32_t plainLength = DecryptEntryData(data.get(), static_cast<int32_t>(size), key.bytes.data(),
                                         NameDigestStore(), data.get());
  entry->size = plainLength;
  entry->data = data.release();
  return 0;
}

}  // namespace

int32_t ReadPackageEntry(std::FILE* file, int32_t kind, PackageEntry* entry, int32_t* offset) {
  return ReadEntry(Source{file, nullptr}, kind, entry, offset);
}

int32_t ReadPackageStreaming(std::FILE* file, PackageRecord* package, int32_t* signedLength, StreamDigest* digest) {
  if (file == nullptr || package == nullptr || signedLength == nullptr) return PKG_E_READ;
  *signedLength = 0;
  JsonDocument document;
  int32_t result = ReadPackageContent(Source{file, digest}, package, signedLength, &document);
  std::rewind(file);
  return result;
}

int32_t ReadPackage(std::FILE* file, PackageRecord* package, int32_t* signedLength) {
  return ReadPackageStreaming(file, package, signedLength, nullptr);
}

namespace {

// Everything between the start and the rewind; the parsed catalog stays
// alive in *document until the caller is done.
int32_t ReadPackageContent(const Source& source, PackageRecord* package, int32_t* signedLength,
                           JsonDocument* document) {
  std::FILE* file = source.file;
  int32_t offset = 0;
  package->catalogEntry = package_heap::AllocZeroed<PackageEntry>();
  if (package->catalogEntry == nullptr) return PKG_E_NO_MEMORY;
  if (int32_t result = ReadEntry(source, ENTRY_KIND_CATALOG, package->catalogEntry, &offset); result != 0)
    return result;
  const PackageEntry& catalogEntry = *package->catalogEntry;
  document->reset(json_parse(reinterpret_cast<const json_char*>(catalogEntry.data),
                             static_cast<std::size_t>(catalogEntry.size)));
  if (!*document) return 0;  // not JSON: unusable, nothing signed
  package->catalog = package_heap::AllocZeroed<CatalogRecord>();
  if (package->catalog == nullptr) return PKG_E_NO_MEMORY;
  catalog::Step step = ReadCatalog(source, **document, package, &offset);
  if (step.stop) return step.result;
  ReadSignature(file, package, signedLength);
  return 0;
}

}  // namespace
