// The DFU 1.1 transfer with a terminal in DFU mode: optional upload of its
// present firmware into the backup file, download of the new image in blocks,
// manifestation, and the end sequence that decides the final status.
#pragma once

#include <cstdint>

namespace pxt {

inline constexpr std::uint32_t kMaxPollWaitMs = 900000;
inline constexpr std::uint32_t kBusyBudgetMs = 3600000;
inline constexpr std::uint32_t kManifestBudgetMs = 1800000;
inline constexpr std::uint32_t kManifestPollReplaced = 90000;
inline constexpr std::uint32_t kManifestPollReplacement = 120000;
inline constexpr std::uint32_t kReturnWaitMs = 600000;
// While it waits for the terminal's return, the host asks a terminal still on
// the bus this often whether it stays there in dfuERROR.
inline constexpr std::uint32_t kReturnStatePollMs = 1000;
// A terminal sent back from its loader re-enumerates at once; this bounds the
// wait for it, so that the run ends with the terminal back in its application.
inline constexpr std::uint32_t kBackToApplicationWaitMs = 30000;
inline constexpr std::uint32_t kGraceWaitMs = 1000;
inline constexpr std::uint32_t kUploadBufferSize = 2048;
// A backup larger than this is no firmware of ours (images are well below
// 1 MiB): an upload that has not ended by then ends with UPG_ST_TIMEOUT.
inline constexpr std::uint32_t kMaxBackupBytes = 16u * 1024u * 1024u;

struct TransferJob;

// Runs the machine on the job's terminal in DFU mode (its device and watch as
// the worker holds them now), with the job's image and optional backup file.
// Returns errorCode: 0 when the terminal went through manifestation, else the
// status code the machine has already published.
// A run that fails before its first DNLOAD has left the firmware as it was:
// the machine sends a terminal still on the bus back to its application and
// waits for it to return there, so the failure's status stands beside a
// terminal that runs its old firmware again.
std::uint32_t RunDfuStateMachine(TransferJob& job);

}  // namespace pxt
