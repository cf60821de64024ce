// The bytes a terminal presents about itself: USB descriptors, product texts
// and the manufacturer data object of GET STATUS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/terminal_config.h"

namespace sim {

inline constexpr std::uint8_t kManufacturerIndex = 1;
inline constexpr std::uint8_t kProductIndex = 2;
inline constexpr std::uint8_t kSerialIndex = 3;

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t productId, std::uint16_t bcdDevice, bool hasProduct,
                                           bool hasSerial);
// UTF-16LE string descriptor of an 8-bit text (at most 126 characters kept).
std::vector<std::uint8_t> StringDescriptor(const std::string& text);
std::vector<std::uint8_t> LanguageDescriptor();
std::vector<std::uint8_t> FunctionalDescriptor(const DfuConfig& dfu);
// Configuration, interfaces and (unless withFunctional is false) the DFU
// functional descriptor. Application mode adds the smart-card interface with
// its class descriptor, which also has type 0x21 but another length.
std::vector<std::uint8_t> ConfigurationSet(const DfuConfig& dfu, bool dfuMode, bool withFunctional);

// Expands {brand} {model} {firmware} {loader} {pid} {serial} in a product
// template; an empty template takes the default for the mode and version form.
std::string ExpandProduct(const std::string& productTemplate, const TerminalConfig& config, const Version& firmware,
                          const Version& loader, bool dfuMode);

// The manufacturer data object: 'F', length, manufacturer id at 2, terminal
// type at 7 (series and model digit at 10 and 11), 0xD7 at 17, firmware digits
// at 50, build number at 68 and, for the mobile series, loader digits at 73.
std::vector<std::uint8_t> BuildManufacturerData(const TerminalConfig& config, const Version& firmware,
                                                const Version& loader, std::uint32_t build);

}  // namespace sim
