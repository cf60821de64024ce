// What the user sees of a transfer: the bar is redrawn at most ten times a
// second on a terminal; elsewhere one line per phase and per 10 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "progress.h"

namespace {

std::string Written(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(Progress, TheBarIsRedrawnAtMostTenTimesASecond) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  cli::Progress progress(cli::ProgressStyle::Bar, out);
  progress.BeginEntry("desk-fw-3.21.dfu", 65536, 1, 1);
  progress.ShowDownloadStarted(0);
  const auto start = std::chrono::steady_clock::now();
  for (int percent = 1; percent <= 99; ++percent) {
    progress.ShowDownloadPercent(percent);
    progress.Tick();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string text = Written(out);
  // 99 changes in a moment: the first draw, and one more per 100 ms that passed.
  EXPECT_LE(Count(text, "\r"), 1u + static_cast<std::size_t>(seconds * 10.0) + 1u) << text;
  EXPECT_NE(text.find("KiB/64 KiB"), std::string::npos) << text;

  // A value that waits shows once its time has come.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  progress.Tick();
  EXPECT_NE(Written(out).find("99 % Download"), std::string::npos);
  std::fclose(out);
}

TEST(Progress, WithoutATerminalOneLinePerPhaseAndPerTenPercent) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  cli::Progress progress(cli::ProgressStyle::Lines, out);
  progress.BeginEntry("desk-fw-3.21.dfu", 65536, 1, 1);
  progress.ShowPrepare();
  progress.ShowDownloadStarted(0);
  for (int percent = 1; percent <= 100; ++percent) progress.ShowDownloadPercent(percent);
  progress.ShowInstallationStarted();
  progress.ShowTransferDone();
  const std::string text = Written(out);
  EXPECT_EQ(Count(text, "Download: "), 11u) << text;  // the phase line and ten steps
  EXPECT_EQ(Count(text, "\r"), 0u);
  EXPECT_EQ(Count(text, "Preparing: "), 1u);
  EXPECT_EQ(Count(text, "Installing: "), 1u);
  std::fclose(out);
}

}  // namespace
