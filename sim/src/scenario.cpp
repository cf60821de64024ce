// Reads scenario JSON into terminal configurations. Every error names the
// field it is about, with its path from the top ("terminals[2].dfu.transferSize").
#include "sim/scenario.h"

#include <json-parser/json.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "image_layout.h"
#include "platform/text/letter_case.h"

namespace sim {
namespace {

// Internal only: carries an error message up to ParseScenario.
struct FieldError {
  // The text reported in ScenarioResult's error, already prefixed with the field path.
  std::string message;
};

// Throws instead of returning, so a reader deep in the parse can stop it at once; only
// ParseScenario catches the error.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw FieldError{path + ": " + what}; }

struct JsonDeleter {
  // Lets a unique_ptr free the parser's tree on every path out of ParseScenario, including a
  // thrown FieldError.
  void operator()(json_value* v) const { json_value_free(v); }
};

// One JSON object being read, with the path used in messages.
class ObjectReader {
 public:
  // Holds a reference, so the parsed tree must outlive the reader. The constructor fails on
  // anything but an object, which is what lets the other methods read u.object.
  ObjectReader(const json_value& value, std::string path) : value_(value), path_(std::move(path)) {
    if (value.type != json_object) Fail(path_, "expected an object");
  }

  // Fails on fields nobody asked for: they are most likely typos.
  void RejectUnknown(std::initializer_list<const char*> known) const {
    for (const json_object_entry& e : value_.u.object) {
      // Runs a linear scan per field. Names compare exactly, so letter case matters.
      const bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return std::string(k) == e.name; });
      if (!ok) Fail(Path(e.name), "unknown field");
    }
  }

  const json_value* Find(const char* name) const {
    // When the JSON repeats a field, the first entry with that name wins.
    for (const json_object_entry& e : value_.u.object)
      if (std::string(e.name) == name) return e.value;
    return nullptr;
  }

  // The top-level reader has an empty path, so its fields read "terminals" rather than
  // ".terminals".
  std::string Path(const std::string& name) const { return path_.empty() ? name : path_ + "." + name; }

  std::optional<std::string> Text(const char* name) const {
    const json_value* v = Find(name);
    if (!v) return std::nullopt;
    if (v->type != json_string) Fail(Path(name), "expected text");
    // Built from the explicit length, so text holding a zero byte is kept whole.
    return std::string(v->u.string.ptr, v->u.string.length);
  }

  std::optional<bool> Bool(const char* name) const {
    const json_value* v = Find(name);
    if (!v) return std::nullopt;
    if (v->type != json_boolean) Fail(Path(name), "expected true or false");
    return v->u.boolean != 0;
  }

  // A number, or hex text such as "0x1300", within [low, high].
  std::optional<std::uint64_t> Number(const char* name, std::uint64_t low, std::uint64_t high) const {
    const json_value* v = Find(name);
    if (!v) return std::nullopt;
    return NumberValue(*v, Path(name), low, high);
  }

  // Accepts a non-negative JSON integer or "0x"-prefixed hex text, then applies the inclusive
  // range; "0x1300" gives 4864.
  static std::uint64_t NumberValue(const json_value& v, const std::string& path, std::uint64_t low,
                                   std::uint64_t high) {
    std::uint64_t value = 0;
    if (v.type == json_integer) {
      if (v.u.integer < 0) Fail(path, "must not be negative");
      value = static_cast<std::uint64_t>(v.u.integer);
    } else if (v.type == json_string) {
      const std::string text(v.u.string.ptr, v.u.string.length);
      // At most 16 hex digits are allowed, so the value fits in 64 bits and stoull cannot
      // overflow.
      const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                       text.size() <= 18 &&
                       std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
      if (!hex) Fail(path, "expected a number or hex text such as \"0x1300\"");
      value = std::stoull(text.substr(2), nullptr, 16);
    } else {
      Fail(path, "expected a number");
    }
    // Both forms face the same inclusive bounds, so a hex text cannot bypass the range.
    if (value < low || value > high)
      Fail(path, "must be from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
  }

  const json_value& value() const { return value_; }

 private:
  const json_value& value_;
  std::string path_;
};

Version ReadVersion(const ObjectReader& r, const char* name, const Version& fallback) {
  const auto text = r.Text(name);
  if (!text) return fallback;
  // Parse decides between the dotted and the BCD form. A missing field keeps the fallback, but a
  // malformed one fails.
  const auto v = Version::Parse(*text);
  if (!v) Fail(r.Path(name), "expected a version such as \"3.20\" or \"3.5.1\"");
  return *v;
}

std::vector<std::uint8_t> ReadHex(const ObjectReader& r, const char* name) {
  const auto text = r.Text(name);
  std::vector<std::uint8_t> bytes;
  if (!text) return bytes;
  std::string digits;
  // Spaces are dropped first, so "0A 1b" reads as the bytes 0x0A and 0x1B. An absent field gives
  // no bytes.
  for (char c : *text)
    if (c != ' ') digits += c;
  if (digits.size() % 2 != 0 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    Fail(r.Path(name), "expected pairs of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

bool IsLoopbackAddress(const std::string& text) {
  unsigned parts[4];
  char tail = 0;
  // Exactly four numbers with nothing after them are required; a trailing character makes sscanf
  // return 5.
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
  // Rejects signs, spaces and anything else that %u would accept.
  if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
  return parts[0] == 127 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255;
}

std::string GeneratedNetCfgId(const std::string& instance) {
  // A fixed prefix plus the upper-cased 4-character instance completes the last group, so instance
  // "0012" gives an ID ending in "000000000012}".
  std::string id = "{7A3C0E15-5D2B-4C6A-9F10-00000000";
  return id + platform::ToUpperText(instance.substr(0, 4)) + "}";
}

NetworkConfig ReadNetwork(const json_value& v, const std::string& path) {
  const ObjectReader r(v, path);
  r.RejectUnknown({"instance", "netCfgInstanceId", "dhcp", "dhcpServer", "ipAddress", "omitEnableDhcp"});
  NetworkConfig n;
  // The instance defaults to "0012" and must be exactly 4 characters, because GeneratedNetCfgId
  // and NetworkRegistryValue's class key both append it.
  n.instance = r.Text("instance").value_or("0012");
  if (n.instance.size() != 4) Fail(r.Path("instance"), "expected 4 characters, for example \"0012\"");
  // Without an explicit ID, one is derived from the instance, so distinct instances get distinct
  // IDs.
  n.netCfgInstanceId = r.Text("netCfgInstanceId").value_or(GeneratedNetCfgId(n.instance));
  n.dhcp = r.Bool("dhcp").value_or(true);
  n.omitEnableDhcp = r.Bool("omitEnableDhcp").value_or(false);
  // DHCP is the default. With DHCP only dhcpServer is read and a given ipAddress is ignored; with
  // static addressing it is the other way round.
  if (n.dhcp) {
    const auto server = r.Text("dhcpServer");
    if (!server) Fail(r.Path("dhcpServer"), "required when dhcp is true");
    if (!IsLoopbackAddress(*server)) Fail(r.Path("dhcpServer"), "expected a loopback address (127.x.x.x)");
    n.dhcpServer = *server;
  } else {
    const json_value* ip = r.Find("ipAddress");
    if (!ip) Fail(r.Path("ipAddress"), "required when dhcp is false");
    // A single text becomes a one-element list; an array must be non-empty and hold only texts.
    if (ip->type == json_string) {
      n.ipAddresses.emplace_back(ip->u.string.ptr, ip->u.string.length);
    } else if (ip->type == json_array && ip->u.array.length > 0) {
      for (const json_value* item : ip->u.array) {
        if (item->type != json_string) Fail(r.Path("ipAddress"), "expected text or an array of texts");
        n.ipAddresses.emplace_back(item->u.string.ptr, item->u.string.length);
      }
    } else {
      Fail(r.Path("ipAddress"), "expected text or a non-empty array of texts");
    }
    // Static addresses face the same loopback rule as the DHCP server.
    for (const std::string& a : n.ipAddresses)
      if (!IsLoopbackAddress(a)) Fail(r.Path("ipAddress"), "expected loopback addresses (127.x.x.x)");
  }
  return n;
}

DfuConfig ReadDfu(const json_value& v, const std::string& path) {
  const ObjectReader r(v, path);
  r.RejectUnknown({"attributes", "transferSize", "detachTimeout", "pollTimeout", "manifestPollTimeout",
                   "reenumerationDelay", "productId", "keepsSerial", "product", "bcdDevice", "driverInfo",
                   "manifestsAtOnce", "strictUploadStates", "appResetReenumerates"});
  DfuConfig d;
  // Each absent field keeps the value DfuConfig already holds. Ranges follow the width of the
  // target field, except that pollTimeout is limited to 24 bits and reenumerationDelay to 3600000.
  d.attributes = static_cast<std::uint8_t>(r.Number("attributes", 0, 0xFF).value_or(d.attributes));
  d.transferSize = static_cast<std::uint16_t>(r.Number("transferSize", 1, 0xFFFF).value_or(d.transferSize));
  d.detachTimeout = static_cast<std::uint16_t>(r.Number("detachTimeout", 0, 0xFFFF).value_or(d.detachTimeout));
  d.pollTimeout = static_cast<std::uint32_t>(r.Number("pollTimeout", 0, 0xFFFFFF).value_or(d.pollTimeout));
  d.manifestPollTimeout =
      static_cast<std::uint32_t>(r.Number("manifestPollTimeout", 0, 0xFFFFFF).value_or(d.manifestPollTimeout));
  d.reenumerationDelay =
      static_cast<std::uint32_t>(r.Number("reenumerationDelay", 0, 3600000).value_or(d.reenumerationDelay));
  d.productId = static_cast<std::uint16_t>(r.Number("productId", 0, 0xFFFF).value_or(d.productId));
  // keepsSerial defaults to true; the boolean flags below default to false.
  d.keepsSerial = r.Bool("keepsSerial").value_or(true);
  d.product = r.Text("product").value_or("");
  // bcdDevice is assigned only when given, leaving DfuConfig's own value otherwise.
  if (const auto bcd = r.Number("bcdDevice", 0, 0xFFFF)) d.bcdDevice = static_cast<std::uint16_t>(*bcd);
  d.driverInfo = static_cast<std::uint8_t>(r.Number("driverInfo", 0, 0xFF).value_or(d.driverInfo));
  d.manifestsAtOnce = r.Bool("manifestsAtOnce").value_or(false);
  d.strictUploadStates = r.Bool("strictUploadStates").value_or(false);
  d.appResetReenumerates = r.Bool("appResetReenumerates").value_or(false);
  return d;
}

std::vector<std::uint16_t> ReadDetachAnswers(const json_value& v, const std::string& path) {
  if (v.type != json_array || v.u.array.length == 0) Fail(path, "expected a non-empty array of status words");
  std::vector<std::uint16_t> answers;
  for (unsigned i = 0; i < v.u.array.length; ++i) {
    const json_value& item = *v.u.array.values[i];
    const std::string itemPath = path + "[" + std::to_string(i) + "]";
    const std::string text = item.type == json_string ? std::string(item.u.string.ptr, item.u.string.length) : "";
    // The words "none" and "silent" map to the kNoAnswer and kSilentDetach markers instead of a
    // status word.
    if (text == "none" || text == "silent") {
      answers.push_back(text == "none" ? kNoAnswer : kSilentDetach);
      continue;
    }
    // A status word needs four hex digits, the first two not "00": "9000" gives 0x9000, while
    // "0090" and "900" fail.
    const bool ok = text.size() == 4 && text.compare(0, 2, "00") != 0 &&
                    std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!ok) Fail(itemPath, "expected four hex digits such as \"9000\", \"none\" or \"silent\"");
    answers.push_back(static_cast<std::uint16_t>(std::stoul(text, nullptr, 16)));
  }
  return answers;
}

// The caller must have checked that the field exists, because v is dereferenced without a null
// test.
std::uint8_t ReadState(const ObjectReader& r, const char* name) {
  static const char* const kNames[] = {"appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY",
                                       "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST",
                                       "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR"};
  const json_value* v = r.Find(name);
  if (v->type == json_string) {
    const std::string text(v->u.string.ptr, v->u.string.length);
    // Names match their index in kNames, so "dfuIDLE" gives 2 and "dfuERROR" gives 10. The
    // application states 0 and 1 cannot be chosen.
    for (std::uint8_t s = 2; s <= 10; ++s)
      if (text == kNames[s]) return s;
  }
  // Anything else, including unmatched text, goes through NumberValue, so a number or hex text
  // from 2 to 10 is also accepted.
  return static_cast<std::uint8_t>(ObjectReader::NumberValue(*v, r.Path(name), 2, 10));
}

std::vector<FailedRequest> ReadFailedRequests(const json_value& v, const std::string& path) {
  static const std::set<std::string> kRequests = {"GETSTATE", "GETSTATUS", "CLRSTATUS", "ABORT", "DETACH",
                                                  "BUS_RESET", "DNLOAD", "UPLOAD", "DEVICE_DESCRIPTOR",
                                                  "FUNCTIONAL_DESCRIPTOR", "STRING_DESCRIPTOR", "GET_INFO"};
  // An empty array is allowed and yields no failures.
  if (v.type != json_array) Fail(path, "expected an array of {\"request\", \"at\", \"error\"} objects");
  std::vector<FailedRequest> failures;
  for (unsigned i = 0; i < v.u.array.length; ++i) {
    const ObjectReader r(*v.u.array.values[i], path + "[" + std::to_string(i) + "]");
    r.RejectUnknown({"request", "at", "error"});
    FailedRequest f;
    // A missing request becomes "" and then fails as an unknown request.
    f.request = r.Text("request").value_or("");
    if (!kRequests.count(f.request)) Fail(r.Path("request"), "unknown request \"" + f.request + "\"");
    // at defaults to 0 and error to 31; error must be at least 1.
    f.at = static_cast<std::uint32_t>(r.Number("at", 0, 0xFFFFFFFF).value_or(0));
    f.error = static_cast<std::uint32_t>(r.Number("error", 1, 0xFFFFFFFF).value_or(31));
    failures.push_back(f);
  }
  return failures;
}

Faults ReadFaults(const json_value& v, const std::string& path) {
  const ObjectReader r(v, path);
  r.RejectUnknown({"errorAtBlock", "stuckBusy", "removeAtBlock", "removeDuringManifestation", "startState",
                   "startStatus", "refuseDetach", "neverReturns", "dfuAfterManifestation", "zeroBytes",
                   "noProductString", "unreadableProduct", "unreadableSerial", "noFunctionalDescriptor",
                   "manifestationError", "removeAtUploadBlock", "uploadNeverShort", "failRequests",
                   "leavesDuringDetach", "loaderSerial"});
  Faults f;
  // When given, errorAtBlock needs both a block and a status from 1 to 15.
  if (const json_value* e = r.Find("errorAtBlock")) {
    const ObjectReader er(*e, r.Path("errorAtBlock"));
    er.RejectUnknown({"block", "status"});
    const auto block = er.Number("block", 0, 0xFFFFFFFF);
    const auto status = er.Number("status", 1, 15);
    if (!block) Fail(er.Path("block"), "required");
    if (!status) Fail(er.Path("status"), "required");
    f.errorAtBlock = DownloadError{static_cast<std::uint32_t>(*block), static_cast<std::uint8_t>(*status)};
  }
  if (const json_value* s = r.Find("stuckBusy")) {
    const ObjectReader sr(*s, r.Path("stuckBusy"));
    sr.RejectUnknown({"block", "pollTimeout"});
    // A stuckBusy object may be empty: block defaults to 0 and pollTimeout to 1000.
    f.stuckBusy = StuckBusy{static_cast<std::uint32_t>(sr.Number("block", 0, 0xFFFFFFFF).value_or(0)),
                            static_cast<std::uint32_t>(sr.Number("pollTimeout", 0, 0xFFFFFF).value_or(1000))};
  }
  if (const auto block = r.Number("removeAtBlock", 0, 0xFFFFFFFF)) f.removeAtBlock = static_cast<std::uint32_t>(*block);
  f.removeDuringManifestation = r.Bool("removeDuringManifestation").value_or(false);
  if (r.Find("startState")) {
    f.startState = ReadState(r, "startState");
    // Starting in state 10 implies status 0x0E, and any other state status 0. startStatus is read
    // afterwards so an explicit value overrides this.
    f.startStatus = *f.startState == 10 ? 0x0E : 0;
  }
  // startStatus may also be given without startState.
  if (const auto status = r.Number("startStatus", 0, 15)) f.startStatus = static_cast<std::uint8_t>(*status);
  f.refuseDetach = r.Bool("refuseDetach").value_or(false);
  f.neverReturns = r.Bool("neverReturns").value_or(false);
  if (const auto status = r.Number("dfuAfterManifestation", 0, 15))
    f.dfuAfterManifestation = static_cast<std::uint8_t>(*status);
  if (const json_value* z = r.Find("zeroBytes")) {
    static const std::set<std::string> kReadRequests = {"GETSTATE", "GETSTATUS", "DEVICE_DESCRIPTOR",
                                                        "FUNCTIONAL_DESCRIPTOR", "STRING_DESCRIPTOR",
                                                        "GET_INFO", "DETACH", "UPLOAD"};
    if (z->type != json_array) Fail(r.Path("zeroBytes"), "expected an array of request names");
    // Non-text items become "" and so fail; duplicate names are kept in order.
    for (const json_value* item : z->u.array) {
      const std::string name = item->type == json_string ? std::string(item->u.string.ptr, item->u.string.length) : "";
      if (!kReadRequests.count(name))
        Fail(r.Path("zeroBytes"), "unknown request \"" + name +
                                      "\" (GETSTATE, GETSTATUS, DEVICE_DESCRIPTOR, FUNCTIONAL_DESCRIPTOR, "
                                      "STRING_DESCRIPTOR, GET_INFO, DETACH, UPLOAD)");
      f.zeroBytes.push_back(name);
    }
  }
  f.noProductString = r.Bool("noProductString").value_or(false);
  f.unreadableProduct = r.Bool("unreadableProduct").value_or(false);
  f.unreadableSerial = r.Bool("unreadableSerial").value_or(false);
  f.noFunctionalDescriptor = r.Bool("noFunctionalDescriptor").value_or(false);
  if (const auto status = r.Number("manifestationError", 1, 15))
    f.manifestationError = static_cast<std::uint8_t>(*status);
  if (const auto block = r.Number("removeAtUploadBlock", 0, 0xFFFFFFFF))
    f.removeAtUploadBlock = static_cast<std::uint32_t>(*block);
  f.uploadNeverShort = r.Bool("uploadNeverShort").value_or(false);
  if (const json_value* list = r.Find("failRequests")) f.failRequests = ReadFailedRequests(*list, r.Path("failRequests"));
  if (const auto leave = r.Text("leavesDuringDetach")) {
    if (*leave == "gone") f.leavesDuringDetach = LeaveDuringDetach::Gone;
    else if (*leave == "ioError") f.leavesDuringDetach = LeaveDuringDetach::IoError;
    else Fail(r.Path("leavesDuringDetach"), "expected \"gone\" or \"ioError\"");
  }
  // Same 126-character limit as the terminal serial.
  if (const auto serial = r.Text("loaderSerial")) {
    if (serial->size() > 126) Fail(r.Path("loaderSerial"), "at most 126 characters");
    f.loaderSerial = *serial;
  }
  return f;
}

std::vector<std::uint8_t> ReadImageFile(const std::string& file, const std::string& baseDirectory,
                                        const std::string& path) {
  // A path starting with '/' is used as is; any other path is taken relative to the scenario's
  // directory.
  const std::string full = !file.empty() && file[0] == '/' ? file : baseDirectory + "/" + file;
  std::ifstream in(full, std::ios::binary);
  if (!in) Fail(path, "cannot read \"" + full + "\"");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file fails just like an unreadable one.
  if (bytes.empty()) Fail(path, "\"" + full + "\" is empty");
  return bytes;
}

// Reads one terminal in an order that matters. The firmware comes before the loader, whose default
// and form depend on it. Name, versions and build come before SynthesizeImage, which reads them.
TerminalConfig ReadTerminal(const json_value& v, const std::string& path, const std::string& baseDirectory) {
  const ObjectReader r(v, path);
  r.RejectUnknown({"name", "serial", "attach", "comPort", "network", "product", "productId", "bcdDevice", "firmware",
                   "loader", "brand", "model", "build", "manufacturerData", "dfu", "detachAnswers", "image",
                   "faults"});
  TerminalConfig t;
  const auto name = r.Text("name");
  if (!name || name->empty()) Fail(r.Path("name"), "required, non-empty text");
  t.name = *name;
  t.serial = r.Text("serial").value_or("");
  // 126 characters is the longest text that StringDescriptor sends whole.
  if (t.serial.size() > 126) Fail(r.Path("serial"), "at most 126 characters");
  // attach defaults to "driver". The network and comPort fields are read only for their own attach
  // kind and are otherwise ignored.
  const std::string attach = r.Text("attach").value_or("driver");
  if (attach == "driver") {
    t.attach = AttachKind::Driver;
  } else if (attach == "network") {
    t.attach = AttachKind::Network;
    const json_value* n = r.Find("network");
    if (!n) Fail(r.Path("network"), "required when attach is \"network\"");
    t.network = ReadNetwork(*n, r.Path("network"));
  } else if (attach == "com") {
    t.attach = AttachKind::Com;
    const auto port = r.Number("comPort", 1, 255);
    if (!port) Fail(r.Path("comPort"), "required when attach is \"com\"");
    t.comPort = static_cast<unsigned>(*port);
  } else {
    Fail(r.Path("attach"), "expected \"driver\", \"network\" or \"com\"");
  }
  t.product = r.Text("product").value_or("");
  t.productId = static_cast<std::uint16_t>(r.Number("productId", 0, 0xFFFF).value_or(t.productId));
  if (const auto bcd = r.Number("bcdDevice", 0, 0xFFFF)) t.bcdDevice = static_cast<std::uint16_t>(*bcd);
  // The field is required, so the fallback passed to ReadVersion is never used here.
  if (!r.Find("firmware")) Fail(r.Path("firmware"), "required");
  t.firmware = ReadVersion(r, "firmware", t.firmware);
  // The default loader takes the firmware's form: dotted 0x010000 or BCD 0x0100.
  t.loader = ReadVersion(r, "loader", t.firmware.dotted ? Version::FromDotted(0x010000) : Version::FromBcd(0x0100));
  t.brand = r.Text("brand").value_or("NOVTM");
  if (t.brand != "NOVTM" && t.brand != "DEZRV") Fail(r.Path("brand"), "expected \"NOVTM\" or \"DEZRV\"");
  t.model = static_cast<unsigned>(r.Number("model", 0, 9999).value_or(530));
  if (t.model != 520 && t.model != 530 && t.model != 7000) Fail(r.Path("model"), "expected 520, 530 or 7000");
  // A terminal reports both versions in one form.
  if (t.loader.dotted != t.firmware.dotted)
    Fail(r.Path("loader"), "must have the firmware's form (\"1.05\" or \"1.0.4\")");
  // Capped at 99999, the five digits that BuildManufacturerData writes.
  t.build = static_cast<std::uint32_t>(r.Number("build", 0, 99999).value_or(0));
  t.manufacturerData = ReadHex(r, "manufacturerData");
  if (t.manufacturerData.size() > 256) Fail(r.Path("manufacturerData"), "at most 256 bytes");
  if (const json_value* d = r.Find("dfu")) t.dfu = ReadDfu(*d, r.Path("dfu"));
  if (const json_value* a = r.Find("detachAnswers")) t.detachAnswers = ReadDetachAnswers(*a, r.Path("detachAnswers"));
  // Without an image file, one is synthesized from the fields read so far.
  if (const auto image = r.Text("image"))
    t.image = ReadImageFile(*image, baseDirectory, r.Path("image"));
  else
    t.image = SynthesizeImage(t);
  if (const json_value* f = r.Find("faults")) t.faults = ReadFaults(*f, r.Path("faults"));
  return t;
}

void CheckUnique(const Scenario& s) {
  // COM ports and network instances are compared only among terminals of their own attach kind.
  std::set<std::string> names, ports, instances;
  for (std::size_t i = 0; i < s.terminals.size(); ++i) {
    const TerminalConfig& t = s.terminals[i];
    const std::string path = "terminals[" + std::to_string(i) + "]";
    // The error points at the later terminal that repeats the name.
    if (!names.insert(t.name).second) Fail(path + ".name", "\"" + t.name + "\" is used twice");
    if (t.attach == AttachKind::Com && !ports.insert(std::to_string(t.comPort)).second)
      Fail(path + ".comPort", "COM" + std::to_string(t.comPort) + " is used twice");
    if (t.attach == AttachKind::Network && !instances.insert(t.network.instance).second)
      Fail(path + ".network.instance", "\"" + t.network.instance + "\" is used twice");
  }
}

}  // namespace

ScenarioResult ParseScenario(const std::string& json, const std::string& baseDirectory) {
  ScenarioResult result;
  // Zeroed settings select the parser's defaults.
  json_settings settings{};
  char parseError[json_error_max] = {};
  // On failure, the parser writes its message into parseError and returns null.
  std::unique_ptr<json_value, JsonDeleter> root(json_parse_ex(&settings, json.data(), json.size(), parseError));
  if (!root) {
    result.error = std::string("not valid JSON: ") + parseError;
    return result;
  }
  try {
    const ObjectReader top(*root, "");
    top.RejectUnknown({"terminals"});
    const json_value* terminals = top.Find("terminals");
    // An empty terminals array is accepted.
    if (!terminals || terminals->type != json_array) Fail("terminals", "required array of terminal objects");
    for (unsigned i = 0; i < terminals->u.array.length; ++i)
      result.scenario.terminals.push_back(
          ReadTerminal(*terminals->u.array.values[i], "terminals[" + std::to_string(i) + "]", baseDirectory));
    // Uniqueness is checked only after every terminal has parsed, so field errors are reported
    // first.
    CheckUnique(result.scenario);
  } catch (const FieldError& e) {
    result.error = e.message;
    // Partial results are dropped, so a failed parse returns an empty scenario with ok still
    // false.
    result.scenario = {};
    return result;
  }
  result.ok = true;
  return result;
}

ScenarioResult LoadScenarioFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ScenarioResult r;
    r.error = "cannot read scenario file \"" + path + "\"";
    return r;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::size_t slash = path.rfind('/');
  // Image paths resolve against the scenario file's directory: "cases/a.json" gives "cases", and a
  // bare file name gives ".".
  return ParseScenario(text.str(), slash == std::string::npos ? "." : path.substr(0, slash));
}

}  // namespace sim
