// dwl-ports: the station's serial ports, before the first module.
//
//   dwl-ports [-C N] [--json]        the machine's serial devices, opening
//                                    none, and what dwl would use for ports
//                                    1 to N in this folder
//   dwl-ports --check DEV... [--json]     each device as dwl opens it, and
//                                         whether it can pace a flash job
//   dwl-ports --loopback DEV... [--json]  the check, and a measurement with a
//                                         plug wiring TX to RX, RTS to CTS
//   dwl-ports [-C N] --udev-rules    the list's ports as udev rules that name
//                                    the fixture positions /dev/dwl/K
//   dwl-ports --identify DEV         DTR and RTS toggled a few seconds, then
//                                    put back, to find the connector
//
// Exit status: 0 when every named device can pace a flash job (the list:
// when it could be made; the rules: every port has one; --identify: the
// lines were toggled), 1 when one cannot, 2 on wrong use.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/identify.h"
#include "platform/linux/loopback.h"
#include "platform/linux/port_discovery.h"
#include "platform/linux/port_list.h"
#include "platform/linux/serial_sys.h"

struct PortsEnvironment {
    platform::linux_serial::SerialSys* sys = nullptr;  // nullptr: the machine's own calls
    platform::linux_serial::DiscoveryPaths paths;
    platform::linux_serial::UserIdentity user;
    std::optional<std::string> dwl_ports;  // DWL_PORTS; nullopt when not set
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    platform::linux_serial::LoopbackOptions loopback;
    platform::linux_serial::IdentifyOptions identify;  // its paths and report are the above

    // DWL_PORTS and the user from the process, everything else the machine's.
    static PortsEnvironment from_process();
};

constexpr int kExitAllPace = 0;
constexpr int kExitOneCannot = 1;
constexpr int kExitWrongUse = 2;

int ports_main(int argc, char** argv, const PortsEnvironment& env);

// The words the command line takes as options, for the manual's tests; and
// the usage that --help prints. Both from the table of options
// (ports_options.h).
std::vector<const char*> PortsOptionWords();
const char* PortsUsage();
