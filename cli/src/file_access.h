// Files the program reads on the user's word: read within a bound, and a
// refusal that says what to do about it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The most a backup holds: the device library uploads at most 16 MiB of
// firmware and writes the 16-byte DFU suffix after it.
inline constexpr std::size_t MAX_BACKUP_FILE_BYTES = 16u * 1024u * 1024u + 16u;

// The bytes of a regular file of at most limit bytes; nothing, with the
// reason in *problem, for anything else (a pipe or a device would never end,
// or hand over what is not a file).
std::optional<std::vector<unsigned char>> ReadBoundedFile(const std::string& path, std::size_t limit,
                                                          std::string* problem);

// Why the content key file cannot be read when the system refuses it (the
// file, and the group to join); empty when it is not a matter of access.
std::string ContentKeyAccessProblem(const std::string& path);

}  // namespace cli
