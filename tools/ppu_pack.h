// Commands of ppu-pack; each returns the process exit status.
#pragma once

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

int RunBuild(const Arguments& arguments);
int RunShow(const Arguments& arguments, bool listContents);
int RunImage(const Arguments& arguments);

// Prints "ppu-pack: message" to standard error and returns 1.
int Refuse(const std::string& message);
// Takes "--name VALUE" pairs and plain operands apart; false on a dangling option.
bool SplitOptions(const Arguments& arguments, std::vector<std::pair<std::string, std::string>>* options,
                  Arguments* operands);
