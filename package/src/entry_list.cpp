// The entry list in transfer order, the ".enc" suffix, and freeing a package.
#include <cstring>
#include <strings.h>

#include "entry_list.h"

#include "reader_errors.h"
#include "heap.h"

namespace {

// True only when the entry has info and a type string equal to type; an entry with no info or no
// type matches no type, so Insert rejects it.
bool HasType(const PackageEntry* entry, const char* type) {
  return entry->info != nullptr && entry->info->type != nullptr && std::strcmp(entry->info->type, type) == 0;
}

// Frees a singly linked version list node by node, each node's text before the node itself; a null
// list frees nothing.
void FreeVersionList(VersionNode* node) {
  while (node != nullptr) {
    VersionNode* next = node->next;
    std::free(node->text);
    std::free(node);
    node = next;
  }
}

}  // namespace

void package_heap::InfoDeleter::operator()(EntryInfo* info) const {
  if (info == nullptr) return;
  std::free(info->subject);
  std::free(info->fileName);
  std::free(info->type);
  std::free(info);
}

// Cuts name at its last dot when what follows that dot equals suffix ignoring case: "FW.ENC" with
// ".enc" becomes "FW", while "fw.enc.bak" keeps its name because its last dot starts ".bak".
void StripEncSuffix(char* name, const char* suffix) {
  if (name == nullptr || suffix == nullptr) return;
  char* dot = std::strrchr(name, '.');
  if (dot != nullptr && std::strlen(dot) == std::strlen(suffix) && strcasecmp(dot, suffix) == 0) *dot = '\0';
}

// All three start at the list head, so on an empty list they point at the same link until Insert
// moves them.
EntryListBuilder::EntryListBuilder(EntryNode** list) : head_(list), afterPretreatment_(list), tail_(list) {
  if (list == nullptr) return;
  while (*afterPretreatment_ != nullptr && HasType((*afterPretreatment_)->entry, ENTRY_TYPE_PRETREATMENT))
    afterPretreatment_ = &(*afterPretreatment_)->next;
  while (*tail_ != nullptr) tail_ = &(*tail_)->next;
}

std::error_code EntryListBuilder::Insert(PackageEntry* entry) {
  if (head_ == nullptr || entry == nullptr) return ReaderError::Type;
  // Pretreatment images go first (last read first), loaders after the leading
  // pretreatment run (last read first), firmware images in reading order.
  EntryNode** place = nullptr;
  // Example from an empty list: Pretreatment P1 goes to the head and moves both other places
  // behind it; loader L1 goes at P1's next link and moves the tail behind itself; P2 at the head
  // gives P2, P1, L1; loader L2 at P1's next link gives P2, P1, L2, L1; firmware F at the tail
  // ends the list.
  if (HasType(entry, ENTRY_TYPE_PRETREATMENT)) {
    place = head_;
  } else if (HasType(entry, ENTRY_TYPE_BOOTLOADER)) {
    place = afterPretreatment_;
  } else if (HasType(entry, ENTRY_TYPE_FIRMWARE)) {
    place = tail_;
  } else {
    return ReaderError::Type;
  }
  auto* node = package_heap::AllocZeroed<EntryNode>();
  if (node == nullptr) return ReaderError::NoMemory;
  node->entry = entry;
  node->next = *place;
  *place = node;
  // A node put where another place pointed moves that place behind it.
  if (tail_ == place) tail_ = &node->next;
  // Only a Pretreatment put at the head while no Pretreatment run exists yet moves this place; one
  // put before an existing run leaves it behind that run.
  if (afterPretreatment_ == place && place == head_ && HasType(entry, ENTRY_TYPE_PRETREATMENT))
    afterPretreatment_ = &node->next;
  return {};
}

// A fresh builder is made on each call, so each insert here walks the whole list; a builder kept
// across inserts does not.
int32_t InsertEntryByType(EntryNode** list, PackageEntry* entry) {
  if (list == nullptr) return PKG_E_TYPE;
  return ReaderCode(EntryListBuilder(list).Insert(entry));
}

void FreePackageEntry(PackageEntry* entry) {
  if (entry == nullptr) return;
  package_heap::InfoDeleter{}(entry->info);
  std::free(entry->data);
  std::free(entry);
}

void FreeCatalog(CatalogRecord* catalog) {
  if (catalog == nullptr) return;
  std::free(catalog->catalogVersion);
  std::free(catalog->ppuHeaderVersion);
  std::free(catalog->company);
  std::free(catalog->subject);
  std::free(catalog->terminalType);
  FreeVersionList(catalog->bootloaderVersions);
  FreeVersionList(catalog->firmwareVersions);
  FreeVersionList(catalog->alternatePretreatmentVersions);
  std::free(catalog);
}

void FreePackage(PackageRecord* package) {
  if (package == nullptr) return;
  FreePackageEntry(package->catalogEntry);
  EntryNode* node = package->entryList;
  while (node != nullptr) {
    EntryNode* next = node->next;
    FreePackageEntry(node->entry);
    std::free(node);
    node = next;
  }
  FreeCatalog(package->catalog);
  std::free(package);
}

// The record comes zeroed, so every pointer in it is null and FreePackage on a record not yet
// filled frees only the record itself.
PackageHandle MakePackageRecord() { return PackageHandle(package_heap::AllocZeroed<PackageRecord>()); }
