// dwl: the downloader on the machine's real serial ports.
#include <cstdio>
#include <string>

#include "apps/dwl/real_pc.h"
#include "dwl/pc_dwl.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
    platform::open_missing_standard_descriptors();
    RealPc pc;
    // Once the command line is accepted: the devices of the configured ports.
    auto attach_serial_ports = [&pc](const RunPorts& ports) { return pc.attach(ports); };
    std::string refusal;
    int status = dwl_main(argc, argv, attach_serial_ports, &refusal);
    if (!refusal.empty()) fprintf(stderr, "dwl: %s\n", refusal.c_str());
    return status;
}
