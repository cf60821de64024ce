// What the user sees of a running transfer: on a terminal a progress bar
// with phase, percent, bytes and time left, redrawn at most ten times a
// second; elsewhere one line per phase and per 10 %; with --json nothing on
// standard output (the PIN request still goes to standard error).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "session/run_monitor.h"

namespace cli {

enum class ProgressStyle { Bar, Lines, Quiet };

class Progress : public session::MonitorView {
 public:
  Progress(ProgressStyle style, std::FILE* out) : style_(style), out_(out) {}

  // A new entry's run: its name and image size (without the suffix).
  void BeginEntry(const std::string& name, std::uint32_t imageBytes, int index, int total);
  // Text to the user on a line of its own (ends the bar's line first).
  void Say(const std::string& text);
  // The bar's redraw when it is due (called from the loop's idle step).
  void Tick();

  void ShowPrepare() override;
  void ShowPinRequest(std::uint32_t hint) override;
  void ShowUploadStarted() override;
  void ShowUploadedBytes(std::uint32_t bytes) override;
  void ShowDownloadStarted(std::uint32_t uploadedBytes) override;
  void ShowDownloadPercent(int percent) override;
  void ShowInstallationStarted() override;
  void ShowManifestationPercent(int percent) override;
  void ShowTransferDone() override;
  void ShowRunEnded(const session::RunEnd& end) override;
  void ShowVersionRetry(int readsSoFar) override;
  void ShowConclusion(const session::RunConclusion& conclusion) override;

  bool concluded() const { return concluded_; }
  const session::RunEnd& ended() const { return ended_; }
  const session::RunConclusion& conclusion() const { return conclusion_; }
  std::uint32_t uploadedBytes() const { return uploaded_; }

 private:
  void Phase(const std::string& name, const std::string& text);
  void Percent(const char* label, int percent);
  void Draw(bool force);
  void EndBarLine();

  ProgressStyle style_;
  std::FILE* out_;
  using Clock = std::chrono::steady_clock;
  std::string entry_;
  std::uint32_t imageBytes_ = 0;
  std::string phase_;
  int percent_ = -1;
  int lastLinePercent_ = -1;
  std::uint32_t uploaded_ = 0;
  Clock::time_point phaseStart_{};
  Clock::time_point lastDraw_{};
  bool barShown_ = false;
  bool dirty_ = false;
  bool concluded_ = false;
  session::RunEnd ended_;
  session::RunConclusion conclusion_;
};

}  // namespace cli
