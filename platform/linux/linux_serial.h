// The machine's serial ports on the I/O bus: port k's device (see
// port_discovery.h) behind the UART registers at ComBase[k].
//
// A port whose device cannot be found or opened is reported once, on
// standard error, naming the port, the device or address, and the reason.
// It is then simply not attached: its registers read 0xFF as an absent
// UART's do, so it fails at its first exchange with the downloader's own
// messages while the other modules go on.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_serial_port.h"
#include "platform/linux/port_discovery.h"
#include "platform/linux/write_behind.h"
#include "platform/platform.h"

namespace platform {
namespace linux_serial {

struct AttachOptions {
    SerialSys* sys = nullptr;          // nullptr: the machine's own calls
    std::optional<std::string> ports;  // DWL_PORTS; nullopt when not set
    DiscoveryPaths paths;
    std::FILE* report = stderr;
    WriteBehindUse write_behind = WriteBehindUse::WhenLoaded;
    // The job needs CTS pacing (a flash or parameter job): a port whose
    // driver reports no modem lines, where CTS reads as off, is left out.
    bool paced_job = false;

    // DWL_PORTS from the environment, everything else the machine's.
    static AttachOptions from_environment();
};

class LinuxSerialPorts {
public:
    LinuxSerialPorts() = default;
    ~LinuxSerialPorts() { release(); }
    LinuxSerialPorts(const LinuxSerialPorts&) = delete;
    LinuxSerialPorts& operator=(const LinuxSerialPorts&) = delete;

    // Opens the devices of ports 0 .. count-1 and attaches those that can
    // be used to bus at their ComBase address. Refused, with no device
    // opened, when the ports cannot each have their own 8 registers
    // (port_windows_refusal): the reason, or "" once attached.
    std::string attach(IoBus& bus, const u16* ComBase, int count, const AttachOptions& options);
    // Detaches every port and closes it, putting its line back.
    void release();
    // Waits until what every port has queued behind is with its driver
    // (each for at most the transmit stall time): the exit path, so that
    // the module gets the last bytes before the line is put back.
    void drain_writes();
    // The device of port k, or nullptr when it was left out.
    LinuxSerialPort* port(int k) const;

private:
    struct Attached {
        int index;
        u16 base;
        std::unique_ptr<LinuxSerialPort> device;
    };
    IoBus* bus_ = nullptr;
    // The ports' write-behind threads, once they need them; outlives them.
    std::unique_ptr<WriteBehinds> behind_;
    std::vector<Attached> ports_;
    // Short sleeps of the CTS waits end on time while ports are attached.
    std::unique_ptr<PreciseTimers> timers_;
};

}  // namespace linux_serial

}  // namespace platform
