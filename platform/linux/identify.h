// dwl-ports --identify: which connector of the fixture a device is. DTR and
// RTS are toggled together for a few seconds (most adapters and fixtures
// light an LED on them) and put back as they were found; no byte is sent.
// The device is opened as dwl opens it (the console refused, held for
// exclusive use, its line taken over and put back on every end, a fatal
// signal's included).
#pragma once
#include <cstdio>
#include <string>

#include "platform/linux/port_discovery.h"
#include "platform/linux/serial_sys.h"

namespace platform {
namespace linux_serial {

struct IdentifyOptions {
    DiscoveryPaths paths;           // where the consoles are listed
    int toggles = 20;               // changes of both lines
    int interval_us = 250000;       // between two changes: 5 s in all
    std::FILE* report = stderr;     // what the port reports while it has the line
};

struct IdentifyResult {
    std::string problem;  // why the lines were not toggled; "" when they were
    int toggles = 0;      // changes made
    int found = 0;        // TIOCM_DTR and TIOCM_RTS as found, and put back
};

// What the user is told before the lines move.
std::string identify_warning(const std::string& device, const IdentifyOptions& options);

IdentifyResult identify_port(SerialSys& sys, const std::string& device,
                             const IdentifyOptions& options);

}  // namespace linux_serial
}  // namespace platform
