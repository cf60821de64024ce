// A backup file is outside input: its suffix check must hold for any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/backup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> backup(data, data + size);
  const session::BackupSuffix suffix = session::CheckBackupSuffix(backup, 0x1320);
  if (suffix.verdict == session::BackupVerdict::Accepted && size <= session::DFU_SUFFIX_SIZE) __builtin_trap();
  return 0;
}
