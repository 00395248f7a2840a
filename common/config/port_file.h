// The run's ports' addresses from "COM.CNF", read alike by dwl and
// dwl-ports.
#pragma once
#include <string>

#include "platform/types.h"

// "COM.CNF" in the current folder: one hexadecimal base address per line
// for ports 0 to count - 1 into ComBase (a blank line keeps the port's
// address). An entry is at most 9 characters of its line (a 10-byte line
// buffer); blanks and a CR past the ninth character end the line and are
// no entry, any other text there is refused, so that a long line never
// becomes two entries and shifts the ports after it.
//   Read: every port had its entry.
//   Missing: there is no COM.CNF; the ports keep their addresses, which
//     only ports 1 to 4 have (refused beyond them).
//   Invalid: an entry that is no address (missing, not hexadecimal, beyond
//     16 bits, past the ninth character, a NUL byte in its line).
//   Unusable: COM.CNF is there but is no file that can be read (a folder,
//     a device, no permission, a read error).
// dwl and dwl-ports both decide here, so that they never disagree.
enum class PortFile { Read, Missing, Invalid, Unusable };
struct PortFileReading {
    PortFile file = PortFile::Read;
    bool refused = false;  // the run ends: Invalid, Unusable, Missing beyond port 4
    // Invalid: the text most recently read, which dwl shows before "Not a
    // valid COM address."; Unusable: dwl's line for what is wrong.
    std::string shown;
    // When refused: what is wrong in one line, control characters escaped
    // ("line 2, \"zz\", is not a hexadecimal address").
    std::string why;
};
PortFileReading ReadPortFile(int count, u16* ComBase);
