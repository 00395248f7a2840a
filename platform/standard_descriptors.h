// The standard input, output and error of a program started without them
// (`dwl >&-`): the next file the program opened would take the missing
// number, and the screen would be written into the trace, or the error
// reports onto a module's serial line.
#pragma once
#include <string>

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open.
// Called first in main, before anything opens a file. When /dev/null
// cannot be opened the descriptor stays closed: there is nothing better
// to put there.
void open_missing_standard_descriptors();

// A reader of standard output or standard error that goes away (a closed
// pipe) costs the program its screen output, not its run: SIGPIPE is
// ignored, and a write that fails is lost. Called first in main too.
void ignore_closed_readers();

// The soft limit of file descriptors raised to the hard one. Called first
// in main, so that the files the command line opens to check them have the
// room the run will have.
void raise_descriptor_limit();

// Whether `needed` more file descriptors can be opened, the soft limit
// raised towards the hard one first if they cannot. False, with a message
// that names the limits, when they still cannot.
bool reserve_descriptors(int needed, std::string* why);

}  // namespace platform
