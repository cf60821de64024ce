// The entry list in transfer order, built in constant time per entry.
#pragma once

#include <system_error>

#include "package/package.h"

// Keeps the two places where new entries go: after the leading Pretreatment
// run (loaders) and at the end (firmware). Pretreatment goes to the front.
class EntryListBuilder {
 public:
  // Finds both places in the list as it stands (one walk).
  explicit EntryListBuilder(EntryNode** list);
  // No error, ReaderError::Type or ReaderError::NoMemory.
  std::error_code Insert(PackageEntry* entry);

 private:
  EntryNode** head_;
  EntryNode** afterPretreatment_;
  EntryNode** tail_;
};
