// Setting and removing environment variables in tests, per system
// (linux_environment.cpp, win_environment.cpp).
#pragma once

namespace testenv {

void Set(const char* name, const char* value);
void Unset(const char* name);

}  // namespace testenv
