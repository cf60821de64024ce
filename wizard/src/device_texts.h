// The device page's own texts beside the string table, in the dialog's
// language.
#pragma once

#include <string>

#include "language.h"

namespace wizard {

// The marker of a terminal waiting in its loader for firmware, shown after
// its product name in the list and in its version row: "(waits in its loader
// for firmware)".
std::string LoaderMarkerText(Language language);

}  // namespace wizard
