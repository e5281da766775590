// What names this machine in the usage counters: its network node name and the hardware address
// of one of its network adapters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrix {

// The machine's network node name (host name); "" when it can't be read.
std::string machine_node_name();

// A 48-bit hardware (MAC) address of a network adapter of the machine; nullopt when none can be
// read.
std::optional<std::uint64_t> hardware_address();

}  // namespace kestrix
