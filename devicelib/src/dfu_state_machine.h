// The DFU 1.1 transfer with a terminal in DFU mode: optional upload of its
// present firmware into the backup file, download of the new image in blocks,
// manifestation, and the end sequence that decides the final status.
#pragma once

#include <cstdint>

#include "backup_file.h"
#include "device_id.h"
#include "device_owner.h"
#include "platform/sync/events.h"

namespace pxt {

inline constexpr std::uint32_t kMaxPollWaitMs = 900000;
inline constexpr std::uint32_t kBusyBudgetMs = 3600000;
inline constexpr std::uint32_t kManifestBudgetMs = 1800000;
inline constexpr std::uint32_t kManifestPollReplaced = 90000;
inline constexpr std::uint32_t kManifestPollReplacement = 120000;
inline constexpr std::uint32_t kReturnWaitMs = 600000;
inline constexpr std::uint32_t kGraceWaitMs = 1000;
inline constexpr std::uint32_t kUploadBufferSize = 2048;
// A backup larger than this is no firmware of ours (images are well below
// 1 MiB): an upload that has not ended by then ends with UPG_ST_TIMEOUT.
inline constexpr std::uint32_t kMaxBackupBytes = 16u * 1024u * 1024u;

struct DfuSession {
  DeviceRef device;  // held by the worker for the whole run
  platform::EventHandle watchEvent = platform::kInvalidEvent;
  platform::EventHandle arrivalEvent = platform::kInvalidEvent;
  BackupFile* backup = nullptr;  // open when a backup is wanted
  const std::uint8_t* image = nullptr;
  std::uint32_t imageLength = 0;
  std::uint32_t transferSize = 0;  // never 0: the start refuses such a terminal
  bool manifestationTolerant = false;
  bool willDetach = false;
  std::uint16_t productId = 0;  // goes into the backup suffix
};

// Runs the machine. Returns errorCode: 0 when the terminal went through
// manifestation, else the status code the machine has already published.
std::uint32_t RunDfuStateMachine(DfuSession& session);

}  // namespace pxt
