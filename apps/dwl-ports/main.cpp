// dwl-ports: checks a station's serial ports (apps/dwl-ports/ports_main.h).
#include "apps/dwl-ports/ports_main.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
    platform::open_missing_standard_descriptors();
    return ports_main(argc, argv, PortsEnvironment::from_process());
}
