// What a simulated terminal's CT-API side is to the transports: a command in,
// the answer data plus SW1 SW2 out. An empty answer means the terminal stays
// silent. The transports call it on their own thread, one command at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::transport {

using CommandHandler = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& command)>;

// Lets a test or a scenario damage the encoded answer frame before it is sent
// (bad check byte, cut short, ...). Called on the transport's thread.
using FrameTamper = std::function<void(std::vector<std::uint8_t>& frame)>;

}  // namespace sim::transport
