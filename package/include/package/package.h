// The firmware package in memory and its reader.
//
// A .ppu file is a run of tar-style entries (the encrypted JSON catalog first,
// then one encrypted firmware image per catalog "File list" element) followed
// by a 512-byte RSA signature over everything before it. The records below are
// plain records; every owning pointer is released by FreePackage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "PXTDFUUpgrade.h"

// Results of the reader (negative, signed 32-bit).
inline constexpr int32_t PKG_E_TYPE = -3000;       // InsertEntryByType: no known Type
inline constexpr int32_t PKG_E_READ = -3002;       // seek/read failed, size field 0 or out of range
inline constexpr int32_t PKG_E_NO_MEMORY = -3003;  // an allocation failed

// Resource limits of the reader. Positions in a package are signed 32-bit;
// a catalog is a few kilobytes of JSON and a package a handful of images, so
// the two catalog limits stand far above any real package and bound the
// work a malformed one can cause.
inline constexpr int64_t PKG_MAX_PACKAGE_SIZE = 0x7FFFFFFF;      // bytes, signature included
inline constexpr int64_t PKG_MAX_CATALOG_SIZE = 1024 * 1024;     // bytes of catalog ciphertext
inline constexpr unsigned int PKG_MAX_FILE_ENTRIES = 256;        // "File list" elements

inline constexpr char ENTRY_TYPE_PRETREATMENT[] = "Pretreatment";
inline constexpr char ENTRY_TYPE_BOOTLOADER[] = "Bootloader";
inline constexpr char ENTRY_TYPE_FIRMWARE[] = "Firmware";

struct EntryNode {
  PackageEntry* entry;  // owned
  EntryNode* next;
};

struct VersionNode {
  char* text;  // owned
  VersionNode* next;
};

struct CatalogRecord {
  char* catalogVersion;
  char* ppuHeaderVersion;
  uint32_t dfuFilesHavePpuHeader;
  char* company;
  char* subject;
  char* terminalType;
  VersionNode* bootloaderVersions;             // reverse document order
  VersionNode* firmwareVersions;               // reverse document order
  VersionNode* alternatePretreatmentVersions;  // reverse document order
};

struct PackageRecord {
  PackageEntry* catalogEntry;  // owned
  EntryNode* entryList;        // owned, transfer order
  EntryNode* cursor;           // not owned, points into entryList
  CatalogRecord* catalog;      // owned
  unsigned char signature[512];
};

// Reads the whole package: catalog, every listed entry (decrypted with the
// content key and the digest of the name the file was opened under),
// and the signature block. The file is read once, from its start, into
// memory. Returns 0, PKG_E_READ or PKG_E_NO_MEMORY; a result of 0 with
// *signedLength 0 means the package is not usable. The file is rewound
// before returning. Entry data is followed by a NUL byte (not counted in size).
int32_t ReadPackage(std::FILE* file, PackageRecord* package, int32_t* signedLength);

// Reads the entry whose header starts at *offset, decrypts it and moves
// *offset to the next header.
int32_t ReadPackageEntry(std::FILE* file, int32_t kind, PackageEntry* entry, int32_t* offset);

// Cuts `suffix` (".enc") from the end of name in place, ignoring letter case.
void StripEncSuffix(char* name, const char* suffix);

// Links entry into the list at the place its Type gives. 0 on success, else
// nonzero and the entry stays with the caller.
int32_t InsertEntryByType(EntryNode** list, PackageEntry* entry);

void FreePackageEntry(PackageEntry* entry);
void FreeCatalog(CatalogRecord* catalog);
// Frees the record and all it owns; null is ignored.
void FreePackage(PackageRecord* package);

// A zero-filled record owned by the caller; freed with FreePackage.
struct PackageRecordDeleter {
  void operator()(PackageRecord* package) const { FreePackage(package); }
};
using PackageHandle = std::unique_ptr<PackageRecord, PackageRecordDeleter>;
PackageHandle MakePackageRecord();
