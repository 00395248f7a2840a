// Why a file cannot be used, in words that tell a person whom to ask and
// what to do: the file's full path, its owner and mode (or its folder's,
// when the file is not there), and the system's error.
#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// The user's name, or "uid N" when the system knows none.
std::string user_name(uid_t uid);

// name (relative to the current folder, or a path) could not be opened for
// writing with error: "/srv/line/dwl.trc belongs to alice (mode 0644) and
// cannot be written by this user, nobody (Permission denied)".
std::string write_problem(const std::string& name, int error);

// The path as a person finds it: relative names under the current folder.
std::string full_path(const std::string& name);

}  // namespace platform
