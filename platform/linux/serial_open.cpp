/*
 * Opens a tty for one program's use, or says in a phrase why it cannot. open_exclusive opens the
 * file, checks that it is a terminal, looks for another holder's mark, takes a lock and then
 * passes the descriptor to hold_exclusive; a failure after the open closes the descriptor before
 * it returns. The helpers turn error numbers and file modes into the reason.
 */
#include "platform/linux/serial_open.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/line_restore.h"

namespace platform {
namespace linux_serial {

static std::string group_name(gid_t gid) {
    struct group g;
    struct group* found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &g, buf, sizeof buf, &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

static std::string user_name(uid_t uid) {
    struct passwd p;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &p, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string permission_advice(const std::string& path) {
    struct stat st;
    // With no file to look at there is no advice, and open_failure gives the bare error text.
    if (::stat(path.c_str(), &st) != 0) return "";
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string group = group_name(st.st_gid);
    // Both bits are needed: mode 0660 leads to the advice to join the group, while with 0640 a
    // member still could not write.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        return "access is granted by the group \"" + group + "\" (mode " + mode +
               "): add the user to it (sudo usermod -a -G " + group + " " + user_name(getuid()) +
               ") and log in again";
    }
    return "no group is granted access (mode " + std::string(mode) + ", owner " +
           user_name(st.st_uid) + ", group " + group + ")";
}

static OpenResult failure(OpenProblem problem, std::string reason) {
    OpenResult r;
    r.problem = problem;
    r.reason = std::move(reason);
    return r;
}

static OpenResult open_failure(int error, const std::string& path) {
    std::string what = std::string("cannot be opened: ") + strerror(error);
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return failure(OpenProblem::Missing, what);
        case EACCES:
        case EPERM: {
            std::string advice = permission_advice(path);
            return failure(OpenProblem::NoPermission, advice.empty() ? what : what + "; " + advice);
        }
        case EBUSY:
            return failure(OpenProblem::InUse,
                           "is in use by another program (held for exclusive use)");
        case EIO:
            return failure(OpenProblem::NoUart, what + " (no UART answers behind this device)");
        default: return failure(OpenProblem::Other, what);
    }
}

OpenResult open_exclusive(SerialSys& sys, const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for carrier, O_NOCTTY keeps the tty from becoming the
    // controlling terminal, and O_CLOEXEC keeps programs started later from inheriting the
    // descriptor and, with it, the lock.
    int fd = sys.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return open_failure(errno, path);

    struct termios t;
    // Fails on anything that is not a terminal, so a plain file named by mistake is turned away
    // before it is locked.
    if (sys.tcgetattr(fd, &t) != 0) {
        sys.close(fd);
        return failure(OpenProblem::NotSerial, "is not a serial device");
    }
    // Root opens a tty that another program holds for exclusive use all the
    // same; the mark is still there to be seen.
    int held = 0;
    if (sys.get_exclusive(fd, &held) == 0 && held) {
        sys.close(fd);
        return failure(OpenProblem::InUse, "is in use by another program (held for exclusive use)");
    }
    // LOCK_NB returns at once instead of waiting for the holder. The lock is advisory: it stops
    // only programs that ask for it too.
    if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before the close, which may change errno.
        int error = errno;
        sys.close(fd);
        if (error == EWOULDBLOCK)
            return failure(OpenProblem::InUse,
                           "is in use by another program (locked, perhaps by another dwl run)");
        return failure(OpenProblem::Other, std::string("cannot be locked: ") + strerror(error));
    }
    // With its release on every end registered first.
    hold_exclusive(sys, fd);
    OpenResult r;
    r.fd = fd;
    return r;
}

}  // namespace linux_serial
}  // namespace platform
