// The dotted version in a terminal's product text: the session core reads it.
#pragma once

#include "session/dotted_name.h"

namespace wizard {
using session::DottedName;
using session::ParseDottedVersion;
using session::ReadDottedName;
}  // namespace wizard
