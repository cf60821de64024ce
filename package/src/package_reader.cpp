// Reading a package held in memory: entry headers, entry data, the catalog
// walk and the signature block. The bytes are walked forward only, and each
// entry's ciphertext is given back once it has been decrypted.
#include <json.h>

#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>

#include "catalog.h"
#include "entry_decrypt.h"
#include "entry_list.h"
#include "heap.h"
#include "package/package_check.h"
#include "package_image.h"
#include "system_files.h"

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

// The keys of a package read from an open file: the content key and the
// digest of the name the file was opened under, as the check digests it.
bool BuildEntryKeysOfFile(std::FILE* file, EntryKeys* keys) {
  std::string name = system_files::NameOfOpenFile(file);
  return !name.empty() && BuildEntryKeys(name.c_str(), keys);
}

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

// What one reading works on: the image and the keys of its entries.
struct Source {
  PackageImage& image;
  const EntryKeys& keys;
};

std::error_code ReadEntry(const Source& source, int32_t kind, int64_t maxSize, PackageEntry* entry, int32_t* offset) {
  const PackageImage& image = source.image;
  if (*offset < 0 || *offset > kMaxPosition - kBlock || *offset + kBlock > image.Size()) return ReaderError::Read;
  const unsigned char* header = image.Data() + *offset;
  *offset += kBlock;

  entry->kind = kind;
  std::memcpy(entry->name, header, kNameLength);
  entry->name[kNameLength] = '\0';

  int64_t size = ParseOctalSize(header + kSizeOffset);
  // A size of 0, one that runs past the end of the file or beyond the limit
  // for this entry is refused before any allocation.
  if (size <= 0 || size > image.Size() - *offset || size > maxSize) return ReaderError::Read;
  int64_t next = *offset + size - size % kBlock + kBlock;
  if (next > kMaxPosition) return ReaderError::Read;

  // One byte more than the data: the plaintext is followed by a NUL, so that
  // text parsers never read past it.
  package_heap::Bytes data(static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size) + 1)));
  if (!data) return ReaderError::NoMemory;
  // Slice by slice the plaintext takes the place of its ciphertext, so the
  // entry never needs memory twice.
  const int64_t start = *offset;
  unsigned char* out = data.get();
  system_files::PreferHugePages(out, static_cast<std::size_t>(size));
  const DecryptSliceHooks hooks{
      [out](int32_t from, int32_t to) { system_files::PopulatePages(out + from, static_cast<std::size_t>(to - from)); },
      [&source, start](int32_t, int32_t to) { source.image.Release(start, start + to); }};
  int32_t plainLength =
      DecryptEntrySlices(image.Data() + start, static_cast<int32_t>(size), source.keys.contentKey, source.keys.nameDigest, out,
                         &hooks);
  data.get()[plainLength] = '\0';
  entry->size = plainLength;
  entry->data = data.release();
  *offset = static_cast<int32_t>(next);
  return {};
}

catalog::Step ReadFileList(const Source& source, const json_value& list, PackageRecord* package, int32_t* offset) {
  if (!catalog::IsWellFormedFileList(list)) return catalog::kUnusable;
  if (list.u.array.length > PKG_MAX_FILE_ENTRIES) return catalog::kUnusable;
  EntryListBuilder entries(&package->entryList);
  bool firmwareKept = false;
  for (unsigned int i = 0; i < list.u.array.length; ++i) {
    package_heap::Entry entry(package_heap::AllocZeroed<PackageEntry>());
    if (!entry) return {true, ReaderError::NoMemory};
    if (std::error_code result = ReadEntry(source, ENTRY_KIND_FILE, kMaxPosition, entry.get(), offset))
      return {true, result};
    StripEncSuffix(entry->name, ".enc");
    const json_value* fileName = nullptr;
    const json_value* element = catalog::FindFileListElement(list, entry->name, &fileName);
    if (element == nullptr) return catalog::kUnusable;
    entry->info = package_heap::AllocZeroed<EntryInfo>();
    const json_value* type = nullptr;
    if (entry->info == nullptr || !catalog::FillEntryInfo(entry->info, *element, *fileName, &type))
      return catalog::kUnusable;
    // The Type is compared with its whole length: "Firmware\u0000x" is no Firmware.
    if (type != nullptr && !catalog::IsPlainText(*type)) continue;  // dropped, read on
    bool firmware = type != nullptr && catalog::TextEquals(*type, ENTRY_TYPE_FIRMWARE);
    if (entries.Insert(entry.get())) continue;  // dropped, read on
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

void CopySignature(const PackageImage& image, PackageRecord* package) {
  if (image.Size() < kBlock) return;
  std::memcpy(package->signature, image.Data() + image.Size() - kBlock, SIGNATURE_SIZE);
}

// Everything after the image is in memory; the parsed catalog stays alive
// in *document until the caller is done.
std::error_code ReadContent(const Source& source, PackageRecord* package, int32_t* signedLength,
                            JsonDocument* document) {
  int32_t offset = 0;
  package->catalogEntry = package_heap::AllocZeroed<PackageEntry>();
  if (package->catalogEntry == nullptr) return ReaderError::NoMemory;
  if (std::error_code result =
          ReadEntry(source, ENTRY_KIND_CATALOG, PKG_MAX_CATALOG_SIZE, package->catalogEntry, &offset))
    return result;
  const PackageEntry& catalogEntry = *package->catalogEntry;
  document->reset(json_parse(reinterpret_cast<const json_char*>(catalogEntry.data),
                             static_cast<std::size_t>(catalogEntry.size)));
  if (!*document) return {};  // not JSON: unusable, nothing signed
  package->catalog = package_heap::AllocZeroed<CatalogRecord>();
  if (package->catalog == nullptr) return ReaderError::NoMemory;
  catalog::Step step = ReadCatalog(source, **document, package, &offset);
  if (step.stop) return step.result;
  *signedLength = SignedLength(source.image);
  return {};
}

}  // namespace

std::error_code ReadPackageImage(PackageImage& image, const EntryKeys& keys, PackageRecord* package,
                                 int32_t* signedLength) {
  if (package == nullptr || signedLength == nullptr) return ReaderError::Read;
  *signedLength = 0;
  // The signature is taken first: reading gives the entries' bytes back.
  CopySignature(image, package);
  JsonDocument document;
  return ReadContent(Source{image, keys}, package, signedLength, &document);
}

int32_t ReadPackageEntry(std::FILE* file, int32_t kind, PackageEntry* entry, int32_t* offset) {
  if (file == nullptr || entry == nullptr || offset == nullptr) return PKG_E_READ;
  EntryKeys keys;
  if (!BuildEntryKeysOfFile(file, &keys)) return PKG_E_READ;
  PackageImage image;
  if (std::fseek(file, 0, SEEK_SET) != 0) return PKG_E_READ;
  if (std::error_code loaded = image.Load(file)) return ReaderCode(loaded);
  return ReaderCode(ReadEntry(Source{image, keys}, kind, kMaxPosition, entry, offset));
}

int32_t ReadPackage(std::FILE* file, PackageRecord* package, int32_t* signedLength) {
  if (file == nullptr || package == nullptr || signedLength == nullptr) return PKG_E_READ;
  *signedLength = 0;
  EntryKeys keys;
  PackageImage image;
  std::error_code result = ReaderError::Read;
  if (BuildEntryKeysOfFile(file, &keys) && std::fseek(file, 0, SEEK_SET) == 0) {
    result = image.Load(file);
    if (!result) result = ReadPackageImage(image, keys, package, signedLength);
  }
  std::rewind(file);
  return ReaderCode(result);
}
