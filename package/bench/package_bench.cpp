// CheckPackage against `openssl dgst -sha512` plus `openssl enc -d
// -aes-256-cbc` over the same bytes, on packages of 1, 8 and 64 MB.
//
// Every measured program runs as a fresh child process, so start-up costs are
// alike on both sides. Times are the median of the runs, as wall time and as
// processor time (user + system; steadier on a shared machine). Peak memory
// is the checking child's own peak resident set (VmHWM) minus that of a child
// that starts the same way but checks nothing, divided by the package size.
//
// A second table shows what the check spends on the worst inputs we can make
// without the signing key (a 64 MB catalog, tens of thousands of Firmware
// entries) and on a signed package at the reader's limits (a 1 MB catalog,
// 256 entries): time and peak memory the same way, the inputs refused or
// accepted as they must be.
//
// usage: package_bench [--sizes 1,8,64] [--runs 5] [--hostile-mb 64]
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_check.h"
#include "ppu/package_writer.h"
#include "ppu/test_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds;
  double cpuSeconds;
};

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; }

long PeakResidentKb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  std::fclose(status);
  return peak;
}

long ReadNumber(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  long value = -1;
  if (file != nullptr) {
    if (std::fscanf(file, "%ld", &value) != 1) value = -1;
    std::fclose(file);
  }
  return value;
}

Run Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start " << arguments[0] << '\n';
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << arguments[0] << " " << arguments[1] << " failed\n";
    std::exit(1);
  }
  return {seconds, Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

Run Median(const std::vector<Run>& runs) {
  std::vector<double> wall, cpu;
  for (const Run& run : runs) {
    wall.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

void Write(const fs::path& path, const ppu::Bytes& bytes) {
  std::string error;
  if (!ppu::WriteFile(path.string(), bytes, &error)) {
    std::cerr << error << '\n';
    std::exit(1);
  }
}

// The child modes: one check of a package, or the same start without it;
// either writes its peak resident set (kB) to peakFile.
// --refuse checks a package that must be refused.
int RunChild(const std::string& mode, const char* path, const char* peakFile) {
  PackageHandle package = MakePackageRecord();
  bool good = true;
  if (mode == "--baseline") {
    unsigned char store[NAME_DIGEST_SIZE];
    good = DigestFileName("x", store);
  } else {
    good = CheckPackage(path, package.get()) == (mode == "--check");
  }
  std::FILE* out = std::fopen(peakFile, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%ld\n", PeakResidentKb());
  std::fclose(out);
  return good ? 0 : 1;
}

struct Options {
  std::vector<int> sizesMb{1, 8, 64};
  int runs = 5;
  int hostileMb = 64;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--runs") {
      options.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--hostile-mb") {
      options.hostileMb = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--sizes") {
      options.sizesMb.clear();
      std::istringstream in(argv[i + 1]);
      for (std::string item; std::getline(in, item, ',');) options.sizesMb.push_back(std::atoi(item.c_str()));
    }
  }
  return options;
}

void Fail(const std::string& error) {
  std::cerr << error << '\n';
  std::exit(1);
}

ppu::Bytes Encrypted(const std::string& plain, const unsigned char* key, const unsigned char* iv) {
  ppu::Bytes cipher;
  if (!ppu::EncryptEntry(ppu::Bytes(plain.begin(), plain.end()), key, iv, &cipher)) Fail("cannot encrypt");
  return cipher;
}

void AppendOrFail(ppu::Bytes* package, const std::string& name, const ppu::Bytes& data) {
  std::string error;
  if (!ppu::AppendEntry(package, name, data, &error)) Fail(error);
}

struct Hostile {
  std::string what;
  ppu::Bytes bytes;
  bool accepted;
};

// Packages made to cost the reader as much as they can. Without the signing
// key: a catalog entry filling the file, and as many tiny Firmware entries
// as fit, both with a signature block of noise. With it: a catalog at the
// size limit whose file list has the most elements allowed, each padded with
// members that the entry search walks.
std::vector<Hostile> HostilePackages(int sizeMb, const std::string& name, const unsigned char* key,
                                     EVP_PKEY* signingKey) {
  const std::size_t size = static_cast<std::size_t>(sizeMb) * 1024 * 1024;
  unsigned char iv[ppu::kIvSize];
  ppu::PackageIv(name, iv);
  std::vector<Hostile> packages;
  ppu::Bytes noise(SIGNATURE_SIZE);
  RAND_bytes(noise.data(), static_cast<int>(noise.size()));

  ppu::Bytes bigCatalog(size - 2 * 512 - SIGNATURE_SIZE);
  RAND_bytes(bigCatalog.data(), static_cast<int>(bigCatalog.size()));
  Hostile catalog{"unsigned, one catalog entry of the whole file", {}, false};
  AppendOrFail(&catalog.bytes, "catalog.enc", bigCatalog);
  catalog.bytes.insert(catalog.bytes.end(), noise.begin(), noise.end());
  packages.push_back(std::move(catalog));

  const std::size_t entries = (size - 1024 * 1024) / 1024;
  std::string list = R"({"File list": [)";
  for (std::size_t i = 0; i < entries; ++i) list += (i ? ",{" : "{") + std::string(R"("File name":"f)") +
                                                   std::to_string(i) + R"(","Type":"Firmware"})";
  list += "]}";
  Hostile many{"unsigned, " + std::to_string(entries) + " Firmware entries", {}, false};
  AppendOrFail(&many.bytes, "catalog.enc", Encrypted(list, key, iv));
  const ppu::Bytes tiny = Encrypted("x", key, iv);
  for (std::size_t i = 0; i < entries; ++i) AppendOrFail(&many.bytes, "f" + std::to_string(i) + ".enc", tiny);
  many.bytes.insert(many.bytes.end(), noise.begin(), noise.end());
  packages.push_back(std::move(many));

  std::string padded = R"({"File list": [)";
  const std::string filler = R"(,"x":0)";
  const std::size_t perElement = (PKG_MAX_CATALOG_SIZE - 1024) / PKG_MAX_FILE_ENTRIES;
  for (unsigned int i = 0; i < PKG_MAX_FILE_ENTRIES; ++i) {
    std::string element = (i ? ",{" : "{") + std::string(R"("File name":"f)") + std::to_string(i) +
                          R"(","Type":"Firmware")";
    while (element.size() + filler.size() + 1 < perElement) element += filler;
    padded += element + "}";
  }
  padded += "]}";
  std::vector<ppu::ImageFile> images;
  for (unsigned int i = 0; i < PKG_MAX_FILE_ENTRIES; ++i)
    images.push_back({"f" + std::to_string(PKG_MAX_FILE_ENTRIES - 1 - i), ppu::Bytes(16, 0x5A)});
  Hostile limits{"signed, at the limits: 1 MB catalog, 256 entries", {}, true};
  std::string error;
  if (!ppu::BuildPackage(ppu::Bytes(padded.begin(), padded.end()), images, name, key, signingKey, &limits.bytes,
                         &error))
    Fail(error);
  packages.push_back(std::move(limits));
  return packages;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--check") == 0 || std::strcmp(argv[1], "--refuse") == 0 ||
                    std::strcmp(argv[1], "--baseline") == 0))
    return argc == 4 ? RunChild(argv[1], argv[2], argv[3]) : 2;
  Options options = ParseOptions(argc, argv);

  fs::path folder = fs::temp_directory_path() / ("voxa-package-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // A throwaway content key for this run only; the children inherit the setting.
  unsigned char key[CONTENT_KEY_SIZE];
  RAND_bytes(key, sizeof key);
  std::string keyHex = Hex(key, sizeof key);
  Write(folder / "content.key", ppu::Bytes(keyHex.begin(), keyHex.end()));
  setenv(CONTENT_KEY_FILE_SETTING, (folder / "content.key").c_str(), 1);
  std::string error;
  ppu::SigningKey signingKey = ppu::LoadSigningKey(VOXA_BENCH_SIGNING_KEY, &error);
  if (!signingKey) {
    std::cerr << error << '\n';
    return 1;
  }
  std::string self = fs::canonical("/proc/self/exe").string();

  std::printf("| Package | CheckPackage wall / CPU | openssl dgst + enc wall / CPU | Ratio wall / CPU | "
              "Peak memory above start | Multiple of package size |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const std::string peakFile = (folder / "peak.txt").string();
  for (int sizeMb : options.sizesMb) {
    const std::string name = "bench-" + std::to_string(sizeMb) + "mb.ppu";
    ppu::ImageSpec params;
    params.firmwareVersion = ppu::DottedVersion(3, 20, 1);
    params.bodySize = static_cast<std::size_t>(sizeMb) * 1024 * 1024 - 16 - 3 * 512 - 1024;
    ppu::Bytes image = ppu::MakeTestImage(params);
    RAND_bytes(image.data() + 1024, static_cast<int>(image.size() - 2048));
    std::string catalog = R"({"Catalog version": "2.0", "File list": [{"File name": "fw.dfu", "Type": "Firmware"}]})";
    ppu::Bytes package;
    if (!ppu::BuildPackage(ppu::Bytes(catalog.begin(), catalog.end()), {{"fw.dfu", image}}, name, key,
                           signingKey.get(), &package, &error)) {
      std::cerr << error << '\n';
      return 1;
    }
    Write(folder / name, package);
    // The same bytes for openssl: everything signed, and the image's ciphertext.
    unsigned char iv[ppu::kIvSize];
    ppu::PackageIv(name, iv);
    ppu::Bytes cipher;
    ppu::EncryptEntry(image, key, iv, &cipher);
    Write(folder / "signed.bin", ppu::Bytes(package.begin(), package.end() - 512));
    Write(folder / "cipher.bin", cipher);
    ppu::Bytes().swap(image);

    std::vector<Run> checks, openssl;
    long checkPeakKb = 0, baselinePeakKb = 0;
    for (int run = 0; run < options.runs; ++run) {
      checks.push_back(Spawn({self, "--check", (folder / name).string(), peakFile}));
      checkPeakKb = std::max(checkPeakKb, ReadNumber(peakFile));
      Spawn({self, "--baseline", "-", peakFile});
      baselinePeakKb = std::max(baselinePeakKb, ReadNumber(peakFile));
      Run digest = Spawn({"openssl", "dgst", "-sha512", "-out", "/dev/null", (folder / "signed.bin").string()});
      Run decrypt = Spawn({"openssl", "enc", "-d", "-aes-256-cbc", "-K", keyHex, "-iv", Hex(iv, sizeof iv), "-in",
                           (folder / "cipher.bin").string(), "-out", "/dev/null"});
      openssl.push_back({digest.seconds + decrypt.seconds, digest.cpuSeconds + decrypt.cpuSeconds});
    }
    Run check = Median(checks), tools = Median(openssl);
    double packageKb = static_cast<double>(package.size()) / 1024.0;
    double extraKb = static_cast<double>(checkPeakKb - baselinePeakKb);
    std::printf("| %d MB | %.0f / %.0f ms | %.0f / %.0f ms | %.2f / %.2f | %.1f MB | %.2f |\n", sizeMb,
                check.seconds * 1000, check.cpuSeconds * 1000, tools.seconds * 1000, tools.cpuSeconds * 1000,
                check.seconds / tools.seconds, check.cpuSeconds / tools.cpuSeconds, extraKb / 1024.0,
                extraKb / packageKb);
    std::fflush(stdout);
  }

  std::printf("\n| Input | Size | CheckPackage wall / CPU | Peak memory above start | Multiple of input size |\n");
  std::printf("|---|---|---|---|---|\n");
  const std::string hostileName = "hostile.ppu";
  for (Hostile& hostile : HostilePackages(options.hostileMb, hostileName, key, signingKey.get())) {
    Write(folder / hostileName, hostile.bytes);
    const double inputKb = static_cast<double>(hostile.bytes.size()) / 1024.0;
    ppu::Bytes().swap(hostile.bytes);
    std::vector<Run> checks;
    long checkPeakKb = 0, baselinePeakKb = 0;
    for (int run = 0; run < options.runs; ++run) {
      checks.push_back(
          Spawn({self, hostile.accepted ? "--check" : "--refuse", (folder / hostileName).string(), peakFile}));
      checkPeakKb = std::max(checkPeakKb, ReadNumber(peakFile));
      Spawn({self, "--baseline", "-", peakFile});
      baselinePeakKb = std::max(baselinePeakKb, ReadNumber(peakFile));
    }
    Run check = Median(checks);
    double extraKb = static_cast<double>(checkPeakKb - baselinePeakKb);
    std::printf("| %s | %.1f MB | %.0f / %.0f ms | %.1f MB | %.2f |\n", hostile.what.c_str(), inputKb / 1024.0,
                check.seconds * 1000, check.cpuSeconds * 1000, extraKb / 1024.0, extraKb / inputKb);
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return 0;
}
