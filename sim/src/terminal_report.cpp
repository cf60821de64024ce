// The terminal's state as one JSON object, for `voxa-sim ctl state` and tests.
#include <openssl/evp.h>

#include <cstdio>

#include "platform/text/json_writer.h"
#include "sim/terminal.h"

namespace sim {
namespace {

// Names follow the DFU state numbers 0 to 10 in order; any higher value gives "unknown".
const char* StateName(std::uint8_t state) {
  static const char* const kNames[] = {"appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY",
                                       "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST",
                                       "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR"};
  return state <= 10 ? kNames[state] : "unknown";
}

// Any kind other than Network and Com is reported as "driver".
const char* AttachName(AttachKind kind) {
  switch (kind) {
    case AttachKind::Network: return "network";
    case AttachKind::Com: return "com";
    default: return "driver";
  }
}

// Four upper-case hex digits after 0x, such as 0x1A2B.
std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Lower-case hex of the SHA-256 digest from OpenSSL's one-shot EVP_Digest; a failing digest gives
// an empty string.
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

}  // namespace

std::string Terminal::StateJson() const {
  platform::JsonWriter w;
  w.BeginObject();
  w.Field("name", config_.name);
  // An absent terminal shows "absent" whatever its mode, while dfuState and bStatus still show the
  // held values.
  w.Field("mode", !presence_.present ? "absent" : presence_.mode == Mode::Dfu ? "dfu" : "application");
  w.Field("attach", AttachName(config_.attach));
  w.Field("dfuState", state_);
  w.Field("dfuStateName", StateName(state_));
  w.Field("bStatus", status_);
  w.Field("firmware", firmware_.Text());
  w.Field("loader", loader_.Text());
  w.Field("build", build_);
  w.Field("productId", Hex16(CurrentProductId()));
  w.Field("bcdDevice", Hex16(CurrentBcdDevice()));
  w.Field("product", CurrentProduct());
  w.Field("serial", CurrentSerial());
  w.Field("generation", presence_.generation);
  // Until a download has been ended by its zero-length request, both fields show 0 and an empty
  // hash. Blocks still being received are not counted.
  w.Field("downloadedBytes", hasDownload_ ? lastDownload_.size() : 0);
  w.Field("downloadSha256", hasDownload_ ? Sha256Hex(lastDownload_) : "");
  w.Field("uploads", uploads_);
  w.Field("pacingViolations", pacingViolations_);
  w.Field("stalls", stalls_);
  w.BeginArray("requests");
  // Requests appear as plain strings in log order, without their timestamps.
  for (const RequestRecord& r : requests_) w.Field(nullptr, r.text);
  w.EndArray().EndObject();
  return w.Text();
}

}  // namespace sim
