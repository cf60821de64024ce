// The catalog's JSON members and the CatalogRecord they fill.
#pragma once

#include <json.h>

#include <cstdint>
#include <system_error>

#include "package/package.h"
#include "reader_errors.h"

namespace catalog {

inline constexpr char FILE_LIST[] = "File list";

// Exact, whole-name comparison of a member name.
bool NameIs(const json_object_entry& member, const char* name);

// Outcome of one step of the catalog walk: go on, or end the reading with
// `result` (no error with nothing signed means "not usable").
struct Step {
  bool stop;
  std::error_code result;
};
inline const Step kGoOn{false, {}};
inline const Step kUnusable{true, {}};

// Stores a root member other than "File list" into the record. Members of
// the wrong JSON type make the catalog unusable.
Step StoreRootMember(CatalogRecord* record, const json_object_entry& member);

// True when the "File list" value is an array of objects whose "File name",
// "Subject" and "Type" members are strings.
bool IsWellFormedFileList(const json_value& list);

// The first element with a "File name" member equal to name, or null; the
// matching member's value goes to *fileName.
const json_value* FindFileListElement(const json_value& list, const char* name, const json_value** fileName);

// Fills a zero-filled EntryInfo from the matching element; *type gets the
// element's (last) "Type" value, or null. False when a copy could not be
// allocated.
bool FillEntryInfo(EntryInfo* info, const json_value& element, const json_value& fileName, const json_value** type);

// A JSON string that holds no NUL, so its C copy says all it says.
bool IsPlainText(const json_value& value);
// A JSON string equal to text over its whole length.
bool TextEquals(const json_value& value, const char* text);

}  // namespace catalog
