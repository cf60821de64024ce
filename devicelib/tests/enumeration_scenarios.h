// Scenario texts for the enumeration and query tests: small builders over the
// simulator's JSON format, and the device list as the wizard reads it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"

namespace pxt_test {

inline std::string Terminal(const std::string& name, const std::string& serial, const std::string& fields) {
  std::string text = R"({"name":")" + name + '"';
  if (fields.find(R"("firmware")") == std::string::npos) text += R"(,"firmware":"3.20")";
  if (!serial.empty()) text += R"(,"serial":")" + serial + '"';
  if (!fields.empty()) text += "," + fields;
  return text + "}";
}

inline std::string DriverTerminal(const std::string& name, const std::string& serial, const std::string& fields = "") {
  return Terminal(name, serial, fields);
}

inline std::string ComTerminal(const std::string& name, const std::string& serial, unsigned port,
                               const std::string& fields = "") {
  std::string attach = R"("attach":"com","comPort":)" + std::to_string(port);
  return Terminal(name, serial, fields.empty() ? attach : attach + "," + fields);
}

// network: the "network" object, e.g. {"dhcp":true,"dhcpServer":"@NET@1"}.
inline std::string NetworkTerminal(const std::string& name, const std::string& serial, const std::string& network,
                                   const std::string& fields = "") {
  std::string attach = R"("attach":"network","network":)" + network;
  return Terminal(name, serial, fields.empty() ? attach : attach + "," + fields);
}

inline std::string Scenario(const std::vector<std::string>& terminals) {
  std::string text = R"({"terminals":[)";
  for (std::size_t i = 0; i < terminals.size(); ++i) text += (i == 0 ? "" : ",") + terminals[i];
  return text + "]}";
}

struct DeviceList {
  std::uint32_t result = 0;
  std::uint32_t namesSize = 0;
  std::uint32_t idsSize = 0;
  std::vector<std::string> names;
  std::vector<std::string> ids;
};

// Entries up to the first empty one, as the wizard reads the lists.
inline std::vector<std::string> Entries(const std::vector<char>& buffer) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
    std::string entry(&buffer[at], strnlen(&buffer[at], buffer.size() - at));
    at += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The wizard's two calls: the size query, then a fetch into zero-filled buffers.
inline DeviceList FetchDeviceList() {
  DeviceList list;
  list.result = ListVOXADevices(nullptr, &list.namesSize, nullptr, &list.idsSize);
  if (list.result != 0) return list;
  std::vector<char> names(list.namesSize, '\0');
  std::vector<char> ids(list.idsSize, '\0');
  list.result = ListVOXADevices(names.data(), &list.namesSize, ids.data(), &list.idsSize);
  list.names = Entries(names);
  list.ids = Entries(ids);
  return list;
}

}  // namespace pxt_test
