/*
 * Compares two snapshots of the terminals, keyed by sysfs path, and turns the difference into
 * arrival and removal notices. FollowDeviceList first removes known devices that vanished or
 * changed device node, then announces new ones and diffs the rest interface by interface through
 * NoticeChanges. NoteAddressed carries each network adapter's reachable state across snapshots, so
 * only its first address counts.
 */
#include "linux_usb_changes.h"

#include <algorithm>
#include <map>


namespace platform {
namespace {

// These are the fields that decide whether a surviving interface is told again; location is not
// compared.
bool SameInfo(const InterfaceInfo& a, const InterfaceInfo& b) {
  return a.path == b.path && a.hardwareId == b.hardwareId && a.driverKey == b.driverKey &&
         a.friendlyName == b.friendlyName && a.deviceDescription == b.deviceDescription;
}

// A device that stayed: its interfaces that went are removed; one that lost its
// COM port is removed (its tty went); a new or otherwise changed one arrives.
void NoticeChanges(const UsbDeviceRecord& before, const UsbDeviceRecord& now, std::vector<UsbNotice>& notices) {
  for (const PublishedUsbInterface& old : before.interfaces) {
    const auto same = std::find_if(now.interfaces.begin(), now.interfaces.end(),
                                   [&](const PublishedUsbInterface& p) { return p.info.path == old.info.path; });
    // Losing only the friendly name means the tty went, so the interface is removed even though
    // its path stays.
    if (same == now.interfaces.end() || (old.info.friendlyName && !same->info.friendlyName))
      notices.push_back({kDeviceRemoveComplete, old.classGuid, old.info.path});
  }
  for (const PublishedUsbInterface& p : now.interfaces) {
    const auto old = std::find_if(before.interfaces.begin(), before.interfaces.end(),
                                  [&](const PublishedUsbInterface& o) { return o.info.path == p.info.path; });
    // A new or changed interface arrives, except when the change includes losing its friendly
    // name, which was told as a removal above. Gaining a name is a change and arrives, as a tty
    // "add" would.
    if (old == before.interfaces.end() || (!SameInfo(old->info, p.info) && !(old->info.friendlyName && !p.info.friendlyName)))
      notices.push_back({kDeviceArrival, p.classGuid, p.info.path});
  }
}

}  // namespace

void NoticeEach(std::uint32_t eventCode, const UsbDeviceRecord& record, std::vector<UsbNotice>& notices) {
  for (const PublishedUsbInterface& p : record.interfaces) notices.push_back({eventCode, p.classGuid, p.info.path});
}

void NoteAddressed(UsbDeviceRecord& record, const UsbDeviceRecord* before, const AddressCheck& hasAddress) {
  if (!record.netInterface) {
    record.addressed = false;
    return;
  }
  const bool sameInterface = before != nullptr && before->netInterface == record.netInterface;
  // This short-circuits: a record keeping interface 5 that was addressed stays addressed without
  // asking hasAddress, while a move to interface 7 asks hasAddress(7).
  record.addressed = (sameInterface && before->addressed) || hasAddress(*record.netInterface);
}

std::vector<UsbDeviceRecord> FollowDeviceList(KnownUsbDevices& known, std::vector<UsbDeviceRecord> present,
                                              const AddressCheck& hasAddress, std::vector<UsbNotice>& notices) {
  std::map<std::string, UsbDeviceRecord> now;
  for (UsbDeviceRecord& record : present) {
    std::string key = record.sysPath;
    // On a duplicate sysPath in present, emplace keeps the first record.
    now.emplace(std::move(key), std::move(record));
  }
  std::vector<UsbDeviceRecord> gone;
  for (auto it = known.begin(); it != known.end();) {
    const auto still = now.find(it->first);
    // The same sysPath with a new devNode counts as gone. It is erased here, so the second loop
    // finds no entry and announces the device as an arrival.
    if (still != now.end() && still->second.devNode == it->second.devNode) {
      ++it;
      continue;
    }
    NoticeEach(kDeviceRemoveComplete, it->second, notices);
    gone.push_back(std::move(it->second));
    it = known.erase(it);
  }
  for (auto& [sysPath, record] : now) {
    const auto it = known.find(sysPath);
    if (it == known.end()) {
      NoticeEach(kDeviceArrival, record, notices);
      NoteAddressed(record, nullptr, hasAddress);
      known.emplace(sysPath, std::move(record));
      continue;
    }
    NoticeChanges(it->second, record, notices);
    // A new network interface arrives with the device; the same one keeps its state.
    if (record.netInterface == it->second.netInterface) record.addressed = it->second.addressed;
    else NoteAddressed(record, nullptr, hasAddress);
    it->second = std::move(record);
  }
  return gone;
}

}  // namespace platform
