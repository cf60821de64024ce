// The terminal's state as one JSON object, for `voxa-sim ctl state` and tests.
#include <openssl/evp.h>

#include <cstdio>

#include "json_text.h"
#include "sim/terminal.h"

namespace sim {
namespace {

const char* StateName(std::uint8_t state) {
  static const char* const kNames[] = {"appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY",
                                       "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST",
                                       "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR"};
  return state <= 10 ? kNames[state] : "unknown";
}

const char* AttachName(AttachKind kind) {
  switch (kind) {
    case AttachKind::Network: return "network";
    case AttachKind::Com: return "com";
    default: return "driver";
  }
}

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

std::string Terminal::StateJson() const {
  JsonObjectWriter w;
  w.Text("name", config_.name);
  w.Text("mode", !presence_.present ? "absent" : presence_.mode == Mode::Dfu ? "dfu" : "application");
  w.Text("attach", AttachName(config_.attach));
  w.Number("dfuState", state_);
  w.Text("dfuStateName", StateName(state_));
  w.Number("bStatus", status_);
  w.Text("firmware", firmware_.Text());
  w.Text("loader", loader_.Text());
  w.Number("build", build_);
  w.Text("productId", Hex16(CurrentProductId()));
  w.Text("bcdDevice", Hex16(CurrentBcdDevice()));
  w.Text("product", CurrentProduct());
  w.Text("serial", CurrentSerial());
  w.Number("generation", presence_.generation);
  w.Number("downloadedBytes", hasDownload_ ? lastDownload_.size() : 0);
  w.Text("downloadSha256", hasDownload_ ? Sha256Hex(lastDownload_) : "");
  w.Number("uploads", uploads_);
  w.Number("pacingViolations", pacingViolations_);
  w.Number("stalls", stalls_);
  std::vector<std::string> texts;
  texts.reserve(requests_.size());
  for (const RequestRecord& r : requests_) texts.push_back(r.text);
  w.TextArray("requests", texts);
  return w.Finish();
}

}  // namespace sim
