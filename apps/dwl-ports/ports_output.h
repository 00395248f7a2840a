// What dwl-ports prints, as text for a person or as JSON for a station's
// set-up script.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/identify.h"
#include "platform/linux/port_check.h"
#include "platform/linux/port_discovery.h"
#include "platform/linux/port_list.h"

// What dwl would use for ports 1 to N in the current folder.
struct PortPlan {
    bool from_env = false;  // DWL_PORTS names the devices; else the addresses
    int count = 1;
    std::vector<u16> addresses;  // ComBase of each port
    std::string com_cnf;         // "read", "not found" or "not read" (no -C)
    std::string refusal;         // why dwl refuses these ports; "" when it takes them
    std::vector<platform::linux_serial::DeviceChoice> choices;
    std::string dwl_ports;  // the DWL_PORTS value that names those devices
};

void print_list(std::FILE* out, const platform::linux_serial::SerialDeviceList& list,
                const PortPlan& plan);
void print_checks(std::FILE* out, const std::vector<platform::linux_serial::PortCheck>& checks);
std::string list_json(const platform::linux_serial::SerialDeviceList& list, const PortPlan& plan);
std::string checks_json(const std::vector<platform::linux_serial::PortCheck>& checks, int status);
// The plan's ports as udev rules (platform/linux/udev_rules.h); the exit
// status: 1 when a port has no rule or COM.CNF is refused.
int print_udev_rules(std::FILE* out, std::FILE* err,
                     const platform::linux_serial::SerialDeviceList& list, const PortPlan& plan);
void print_identify(std::FILE* out, const std::string& device,
                    const platform::linux_serial::IdentifyResult& result);
