// ppu-pack: builds, lists and verifies firmware packages, and makes test images.
#include "ppu_pack.h"

#include <openssl/crypto.h>

#include <array>
#include <iostream>

#include "package/package_check.h"
#include "ppu/package_writer.h"
#include "voxa/version.h"

namespace {

// The two adjacent literals around the setting's name are joined at compile time, so the text
// names the setting itself, not its value.
constexpr char kUsage[] =
    "usage:\n"
    "  ppu-pack build --catalog CATALOG.json --key SIGNING.pem --out NAME.ppu IMAGE...\n"
    "  ppu-pack list NAME.ppu\n"
    "  ppu-pack verify NAME.ppu\n"
    "  ppu-pack --version\n"
    "  ppu-pack image --layout ppu1|ppu2|old0|old1 --out IMAGE [--firmware V] [--loader V]\n"
    "                 [--build N] [--values A,B,...] [--name TEXT] [--size N]\n"
    "                 [--bcd-device 0xMMmm] [--product 0xPPPP] [--vendor 0xVVVV] [--no-suffix]\n"
    "The content key is read from the file " "VOXA_CONTENT_KEY_FILE" " names (default: the installed\n"
    "development key).\n";

// Wipes the content key when the build is done with it.
struct ContentKey {
  // Zero-initialised; RunBuild fills it through BuildContentKey.
  std::array<unsigned char, CONTENT_KEY_SIZE> bytes{};
  // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop, and the destructor
  // runs on every return path of RunBuild after the key is declared.
  ~ContentKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// Every refusal exits with status 1, while main exits with 2 for usage errors.
int Refuse(const std::string& message) {
  std::cerr << "ppu-pack: " << message << '\n';
  return 1;
}

bool SplitOptions(const Arguments& arguments, std::vector<std::pair<std::string, std::string>>* options,
                  Arguments* operands) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // --no-suffix is the only option without a value. Every other argument starting with -- takes
    // the next argument as its value, even when that one also starts with --.
    if (argument == "--no-suffix") {
      options->emplace_back(argument, "");
    } else if (argument.rfind("--", 0) == 0) {
      // An option in last place has no value, so the whole parse fails.
      if (i + 1 >= arguments.size()) return false;
      options->emplace_back(argument, arguments[++i]);
    } else {
      operands->push_back(argument);
    }
  }
  return true;
}

int RunBuild(const Arguments& arguments) {
  std::vector<std::pair<std::string, std::string>> options;
  Arguments images;
  if (!SplitOptions(arguments, &options, &images)) return Refuse("an option lacks its value");
  std::string catalogPath, keyPath, outPath;
  // An option may be repeated; its last value wins.
  for (const auto& [name, value] : options) {
    if (name == "--catalog") catalogPath = value;
    else if (name == "--key") keyPath = value;
    else if (name == "--out") outPath = value;
    else return Refuse("unknown option " + name);
  }
  if (catalogPath.empty() || keyPath.empty() || outPath.empty() || images.empty())
    return Refuse("build needs --catalog, --key, --out and at least one image");
  // The output's base name is also passed into BuildPackage, so a path whose base name is empty is
  // refused here.
  if (ppu::BaseName(outPath).empty()) return Refuse("the output path names no file");

  std::string error;
  ppu::Bytes catalog;
  if (!ppu::ReadFile(catalogPath, &catalog, &error)) return Refuse(error);
  std::vector<ppu::ImageFile> files;
  for (const std::string& path : images) {
    // Images are named by base name only; the directory part of each path is dropped.
    ppu::ImageFile file{ppu::BaseName(path), {}};
    if (!ppu::ReadFile(path, &file.data, &error)) return Refuse(error);
    files.push_back(std::move(file));
  }
  ppu::SigningKey key = ppu::LoadSigningKey(keyPath, &error);
  if (!key) return Refuse(error);
  ContentKey contentKey;
  // The content key is read only after every input file and the signing key have loaded, so it is
  // held in memory only from here to the end of RunBuild.
  if (!BuildContentKey(contentKey.bytes.data()))
    return Refuse("the content key file is missing or malformed (" + ContentKeyFilePath() + ")");
  ppu::Bytes package;
  if (!ppu::BuildPackage(catalog, files, ppu::BaseName(outPath), contentKey.bytes.data(), key.get(), &package,
                         &error) ||
      !ppu::WriteFile(outPath, package, &error))
    return Refuse(error);
  std::cout << "wrote " << outPath << " (" << package.size() << " bytes, " << files.size() << " images)\n";
  return 0;
}

int main(int argc, char** argv) {
  Arguments arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = arguments.front();
  // The subcommand gets the remaining arguments, without the command word.
  arguments.erase(arguments.begin());
  if (command == "--version") {
    std::cout << "ppu-pack " VOXA_VERSION "\n";
    return 0;
  }
  if (command == "build") return RunBuild(arguments);
  // list and verify share RunShow, and its flag picks which one runs.
  if (command == "list") return RunShow(arguments, true);
  if (command == "verify") return RunShow(arguments, false);
  if (command == "image") return RunImage(arguments);
  std::cerr << kUsage;
  return 2;
}
