// printf-style texts for the version lines and labels of a run: the session
// core's.
#pragma once

#include "session/version_format.h"

namespace wizard {
using session::BcdText;
using session::DottedText;
using session::Printf;
}  // namespace wizard
