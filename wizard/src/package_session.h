// The opened package as the dialog holds it: the session core's.
#pragma once

#include "session/package_session.h"

namespace wizard {
using session::PackageSession;
using session::PackageValues;
}  // namespace wizard
