/*
 * Explains in a sentence why a file could not be written. write_problem makes the name absolute,
 * then describes what stands there, or the folder when nothing does, with owner, mode and the
 * current user. Its helpers fall back to a number or the bare name, so a failed lookup still
 * leaves a usable message.
 */
#include "platform/file_access.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::string mode_text(mode_t mode) {
    char buf[16];
    // The mask drops the file type bits: 0100644 prints as 0644.
    snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For /a.txt the slash is at 0, and cutting there would leave an empty name instead of the
    // root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string user_name(uid_t uid) {
    std::vector<char> buf(4096);
    struct passwd pw;
    struct passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves found null.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string full_path(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return name;
    std::string folder = cwd;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string write_problem(const std::string& name, int error) {
    const std::string path = full_path(name);
    const std::string system = std::string(" (") + strerror(error) + ")";
    const std::string me = user_name(geteuid());
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return path + " is a folder" + system;
        return path + " belongs to " + user_name(st.st_uid) + " (mode " + mode_text(st.st_mode) +
               ") and cannot be written by this user, " + me + system;
    }
    const std::string folder = folder_of(path);
    if (stat(folder.c_str(), &st) == 0)
        return path + " cannot be made in its folder, which belongs to " + user_name(st.st_uid) +
               " (mode " + mode_text(st.st_mode) + "), by this user, " + me + system;
    return path + " cannot be made" + system;
}

}  // namespace platform
