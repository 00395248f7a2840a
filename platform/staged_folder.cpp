#include "platform/staged_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fatal_signals.h"
#include "platform/signal_report.h"

namespace platform {

namespace {

// What a fatal signal removes: the files of the folder being written and
// the folder, as C strings prepared beforehand. One staged folder at a time.
struct StagedCleanup {
    std::vector<std::string> files;
    std::string folder;
    std::atomic<bool> armed{false};
};
StagedCleanup g_cleanup;

void remove_staged_on_signal() {
    if (!g_cleanup.armed.exchange(false)) return;
    for (const std::string& f : g_cleanup.files) unlink(f.c_str());
    rmdir(g_cleanup.folder.c_str());
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// Removes a folder that holds files only.
void remove_folder(const std::string& dir) {
    for (const std::string& name : entries(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

std::string without_trailing_slashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

StagedFolder::StagedFolder(std::string dir, std::vector<std::string> names, NameTest is_own_name)
    : dir_(without_trailing_slashes(std::move(dir))),
      names_(std::move(names)),
      is_own_name_(is_own_name) {}

StagedFolder::~StagedFolder() { abandon(); }

bool StagedFolder::begin(std::string* error) {
    struct stat st;
    if (lstat(dir_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = dir_ + ": not a folder";
            return false;
        }
        for (const std::string& name : entries(dir_))
            if (!is_own_name_(name)) {
                *error = dir_ + ": holds " + name +
                         ", which no dump writes: the dump was not written (give it a folder of "
                         "its own)";
                return false;
            }
    }
    size_t slash = dir_.rfind('/');
    std::string parent = slash == std::string::npos ? "" : dir_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? dir_ : dir_.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        *error = dir_ + ": cannot be replaced as a whole: name a folder of its own";
        return false;
    }
    std::string name = parent + "." + base.substr(0, 200) + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    // The folder exists only with its removal armed for a fatal signal.
    FatalSignalsHeld held;
    if (!mkdtemp(temp.data())) {
        *error = dir_ + ": cannot make a folder beside it (" + strerror(errno) + ")";
        return false;
    }
    staging_ = temp.data();
    // As mkdir would have made it: rwx for all, less the umask.
    mode_t mask = umask(0);
    umask(mask);
    chmod(staging_.c_str(), 0777 & ~mask);
    g_cleanup.files.clear();
    for (const std::string& n : names_) g_cleanup.files.push_back(path(n));
    g_cleanup.folder = staging_;
    g_cleanup.armed.store(true);
    add_fatal_restorer(&remove_staged_on_signal);
    begun_ = true;
    return true;
}

std::string StagedFolder::path(const std::string& name) const { return staging_ + "/" + name; }

bool StagedFolder::commit(std::string* error) {
    if (!begun_) return false;
    FatalSignalsHeld held;  // the swap and the removal of the previous set are one step
    int failure = 0;
    if (rename(staging_.c_str(), dir_.c_str()) == 0) {
        // There was no folder (or an empty one): nothing else to do.
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
        if (renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) ==
            0) {
            remove_folder(staging_);  // the previous set, now under the staging name
        } else {
            // No swap on this file system: the previous set steps aside first.
            std::string old = staging_ + ".old";
            if (rename(dir_.c_str(), old.c_str()) != 0) {
                failure = errno;
            } else if (rename(staging_.c_str(), dir_.c_str()) != 0) {
                failure = errno;
                rename(old.c_str(), dir_.c_str());  // the previous set back in its place
            } else {
                remove_folder(old);
            }
        }
    } else {
        failure = errno;
    }
    g_cleanup.armed.store(false);
    remove_fatal_restorer(&remove_staged_on_signal);
    begun_ = false;
    if (failure) {
        remove_folder(staging_);
        *error = dir_ + ": cannot be put in place (" + strerror(failure) + ")";
        return false;
    }
    return true;
}

void StagedFolder::abandon() {
    if (!begun_) return;
    FatalSignalsHeld held;
    g_cleanup.armed.store(false);
    remove_fatal_restorer(&remove_staged_on_signal);
    remove_folder(staging_);
    begun_ = false;
}

}  // namespace platform
