// Handling of the catalog's members (document order, exact names, last one
// wins for texts, version lists built front-first).
#include "catalog.h"

#include <cstring>

#include "heap.h"

namespace catalog {
namespace {

// Member names are matched whole and with exact case by NameIs, so "terminal type" or "Type "
// match nothing. SUBJECT serves both the Overview object and File list elements.
constexpr char CATALOG_VERSION[] = "Catalog version";
constexpr char PPU_HEADER_VERSION[] = "PPU Header version";
constexpr char DFU_FILES_HAVE_PPU_HEADER[] = "DFU files have PPU header";
constexpr char OVERVIEW[] = "Overview";
constexpr char COMPANY[] = "Company";
constexpr char SUBJECT[] = "Subject";
constexpr char TERMINAL_INFORMATION[] = "Terminal information";
constexpr char TERMINAL_TYPE[] = "Terminal type";
constexpr char BOOTLOADER_VERSIONS[] = "Bootloader supported versions";
constexpr char FIRMWARE_VERSIONS[] = "Firmware supported versions";
constexpr char ALTERNATE_PRETREATMENT[] = "Alternate pretreatment for bootloader";
constexpr char VERSION[] = "Version";
constexpr char FILE_NAME[] = "File name";
constexpr char TYPE[] = "Type";

// Unlike kUnusable, which stops with no error, this stops the walk with the reader's no-memory
// error.
const Step kNoMemory{true, ReaderError::NoMemory};

// Any non-string makes the catalog unusable. The copy takes the JSON length, and a repeated member
// replaces the earlier text, so the last one in document order wins.
Step StoreText(char** slot, const json_value& value) {
  if (value.type != json_string) return kUnusable;
  return package_heap::ReplaceText(slot, value.u.string.ptr, value.u.string.length) ? kGoOn : kNoMemory;
}

// A boolean becomes 1 or 0. An integer keeps only its low 32 bits, so -1 becomes 0xFFFFFFFF and
// 0x100000001 becomes 1.
Step StoreFlag(uint32_t* slot, const json_value& value) {
  if (value.type == json_boolean) {
    *slot = value.u.boolean != 0 ? 1u : 0u;
  } else if (value.type == json_integer) {
    *slot = static_cast<uint32_t>(static_cast<uint64_t>(value.u.integer));
  } else {
    return kUnusable;
  }
  return kGoOn;
}

// Each text is pushed at the head, which leaves the list in reverse document order: ["1.0", "2.0"]
// reads 2.0, then 1.0.
Step PushVersion(VersionNode** list, const json_value& value) {
  if (value.type != json_string) return kUnusable;
  auto* node = package_heap::AllocZeroed<VersionNode>();
  if (node == nullptr) return kNoMemory;
  node->text = package_heap::CopyText(value.u.string.ptr, value.u.string.length);
  if (node->text == nullptr) {
    // The node is not linked yet, so freeing it here leaves the list as it was.
    std::free(node);
    return kNoMemory;
  }
  node->next = *list;
  *list = node;
  return kGoOn;
}

// Every "Version" member of every element is pushed, an element without one adds nothing, and
// other members are ignored. A non-object element stops the walk with the nodes pushed so far
// still linked in the record.
Step StoreVersionList(VersionNode** list, const json_value& value) {
  if (value.type != json_array) return kUnusable;
  for (const json_value* element : value.u.array) {
    if (element->type != json_object) return kUnusable;
    for (const json_object_entry& member : element->u.object) {
      if (!NameIs(member, VERSION)) continue;
      if (Step step = PushVersion(list, *member.value); step.stop) return step;
    }
  }
  return kGoOn;
}

// Only Company and Subject are read. Other members are ignored whatever their type.
Step StoreOverview(CatalogRecord* record, const json_value& value) {
  if (value.type != json_object) return kUnusable;
  for (const json_object_entry& member : value.u.object) {
    Step step = kGoOn;
    if (NameIs(member, COMPANY)) step = StoreText(&record->company, *member.value);
    else if (NameIs(member, SUBJECT)) step = StoreText(&record->subject, *member.value);
    if (step.stop) return step;
  }
  return kGoOn;
}

// The lists are never cleared, so a second "Firmware supported versions" array adds its versions
// in front of the first one's.
Step StoreTerminalInformation(CatalogRecord* record, const json_value& value) {
  if (value.type != json_object) return kUnusable;
  for (const json_object_entry& member : value.u.object) {
    Step step = kGoOn;
    if (NameIs(member, TERMINAL_TYPE)) step = StoreText(&record->terminalType, *member.value);
    else if (NameIs(member, BOOTLOADER_VERSIONS)) step = StoreVersionList(&record->bootloaderVersions, *member.value);
    else if (NameIs(member, FIRMWARE_VERSIONS)) step = StoreVersionList(&record->firmwareVersions, *member.value);
    else if (NameIs(member, ALTERNATE_PRETREATMENT))
      step = StoreVersionList(&record->alternatePretreatmentVersions, *member.value);
    if (step.stop) return step;
  }
  return kGoOn;
}

}  // namespace

// Lengths are compared before memcmp, so a JSON string "a\0b" does not equal "a".
bool TextEquals(const json_value& value, const char* text) {
  return value.type == json_string && value.u.string.length == std::strlen(text) &&
         std::memcmp(value.u.string.ptr, text, value.u.string.length) == 0;
}

// A NUL inside the string would cut its C copy short, so such a string does not count as plain.
bool IsPlainText(const json_value& value) {
  return value.type == json_string && std::memchr(value.u.string.ptr, '\0', value.u.string.length) == nullptr;
}

bool NameIs(const json_object_entry& member, const char* name) {
  return member.name_length == std::strlen(name) && std::memcmp(member.name, name, member.name_length) == 0;
}

// Unknown names, "File list" among them, are skipped and the walk goes on.
Step StoreRootMember(CatalogRecord* record, const json_object_entry& member) {
  const json_value& value = *member.value;
  if (NameIs(member, CATALOG_VERSION)) return StoreText(&record->catalogVersion, value);
  if (NameIs(member, PPU_HEADER_VERSION)) return StoreText(&record->ppuHeaderVersion, value);
  if (NameIs(member, DFU_FILES_HAVE_PPU_HEADER)) return StoreFlag(&record->dfuFilesHavePpuHeader, value);
  if (NameIs(member, OVERVIEW)) return StoreOverview(record, value);
  if (NameIs(member, TERMINAL_INFORMATION)) return StoreTerminalInformation(record, value);
  return kGoOn;
}

// Members other than the three named ones may have any type, and an element without "File name"
// still passes.
bool IsWellFormedFileList(const json_value& list) {
  if (list.type != json_array) return false;
  for (const json_value* element : list.u.array) {
    if (element->type != json_object) return false;
    for (const json_object_entry& member : element->u.object) {
      bool textMember = NameIs(member, FILE_NAME) || NameIs(member, SUBJECT) || NameIs(member, TYPE);
      if (textMember && member.value->type != json_string) return false;
    }
  }
  return true;
}

// Each element is read as an object without a check, so this relies on IsWellFormedFileList having
// passed. With duplicate file names the first element wins.
const json_value* FindFileListElement(const json_value& list, const char* name, const json_value** fileName) {
  for (const json_value* element : list.u.array) {
    for (const json_object_entry& member : element->u.object) {
      if (NameIs(member, FILE_NAME) && TextEquals(*member.value, name)) {
        *fileName = member.value;
        return element;
      }
    }
  }
  return nullptr;
}

// Subject and Type are copied as strings unchecked, which the well-formed check guarantees. A
// repeated Type replaces the earlier copy, and *type ends up pointing at the last one.
bool FillEntryInfo(EntryInfo* info, const json_value& element, const json_value& fileName, const json_value** type) {
  using package_heap::ReplaceText;
  *type = nullptr;
  if (!ReplaceText(&info->fileName, fileName.u.string.ptr, fileName.u.string.length)) return false;
  for (const json_object_entry& member : element.u.object) {
    const json_value& value = *member.value;
    if (NameIs(member, SUBJECT) && !ReplaceText(&info->subject, value.u.string.ptr, value.u.string.length))
      return false;
    if (NameIs(member, TYPE)) {
      if (!ReplaceText(&info->type, value.u.string.ptr, value.u.string.length)) return false;
      *type = &value;
    }
  }
  return true;
}

}  // namespace catalog
