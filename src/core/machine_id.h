// What names this machine: its network node name and the hardware address of one of its network
// adapters (the usage counters count by them), and the system's own id of its installation, to
// which local secrets are bound.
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

// The system's id of this installation: /etc/machine-id (or dbus's copy of it) on POSIX, the
// MachineGuid of the registry on Windows. Copying a user's files to another machine does not copy
// it. When the system keeps none, the node name and the hardware address stand in for it; ""
// only when nothing at all can be read.
std::string machine_binding_id();

}  // namespace kestrix
