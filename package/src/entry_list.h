// The entry list in transfer order, built in constant time per entry.
#pragma once

#include "package/package.h"

// Keeps the two places where new entries go: after the leading Pretreatment
// run (loaders) and at the end (firmware). Pretreatment goes to the front.
class EntryListBuilder {
 public:
  // Finds both places in the list as it stands (one walk).
  explicit EntryListBuilder(EntryNode** list);
  // InsertEntryByType's result: 0, PKG_E_TYPE or PKG_E_NO_MEMORY.
  int32_t Insert(PackageEntry* entry);

 private:
  EntryNode** head_;
  EntryNode** afterPretreatment_;
  EntryNode** tail_;
};
