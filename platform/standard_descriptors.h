// The standard input, output and error of a program started without them
// (`dwl >&-`): the next file the program opened would take the missing
// number, and the screen would be written into the trace, or the error
// reports onto a module's serial line.
#pragma once

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open.
// Called first in main, before anything opens a file. When /dev/null
// cannot be opened the descriptor stays closed: there is nothing better
// to put there.
void open_missing_standard_descriptors();

}  // namespace platform
