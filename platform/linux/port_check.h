// dwl-ports's check of one named device: opened as dwl opens it (the same
// open, console rule, line settings, low latency, receive trigger and
// modem-line code, through LinuxSerialPort), what the line takes at every
// rate of the speed table, what the driver shows of the modem lines, and
// the verdict: whether a module on it can pace a flash or parameter job.
// Everything set is put back when the check ends, and by the same exit and
// signal paths as dwl's.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/loopback.h"
#include "platform/linux/pacing.h"
#include "platform/linux/port_discovery.h"
#include "platform/linux/serial_sys.h"

namespace platform {
namespace linux_serial {

enum class Verdict { CanPace, RamOnly, Unusable };

struct RateCheck {
    u32 baud = 0;
    bool taken = false;
    std::string note;  // what the line kept of its own, or why it was not set
};

struct PortCheck {
    std::string device;
    std::string problem;  // why it cannot be used (not opened, the console, lost)
    std::string driver;   // "" when unknown
    std::vector<RateCheck> rates;
    bool modem_lines = false;  // TIOCMGET answers
    bool counts_cts = false;   // TIOCGICOUNT counts CTS changes (else the level only)
    Pacing pacing = Pacing::NoModemLines;
    bool low_latency = false;
    std::string low_latency_note;  // set and put back, already on, or why not
    bool rx_trigger = false;       // set to 1 byte for the check
    std::string rx_trigger_note;
    std::vector<std::string> reports;  // what dwl would report on it, line by line
    std::optional<LoopbackResult> loopback;
    Verdict verdict = Verdict::Unusable;
    std::string verdict_note;
};

struct CheckOptions {
    DiscoveryPaths paths;  // where the consoles are listed
    bool loopback = false;
    LoopbackOptions loopback_options;
};

PortCheck check_port(SerialSys& sys, const std::string& device, const CheckOptions& options);

// "can pace a flash or parameter job", "RAM job only", "cannot be used".
const char* verdict_name(Verdict v);

}  // namespace linux_serial
}  // namespace platform
