/*
 * Wraps setenv, which always overwrites, and unsetenv for the tests on Linux.
 */
#include <cstdlib>

#include "environment.h"

namespace testenv {

void Set(const char* name, const char* value) { ::setenv(name, value, 1); }
void Unset(const char* name) { ::unsetenv(name); }

}  // namespace testenv
