#include "apps/dwl-module/module_main.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/dwl-module/module_line.h"
#include "apps/dwl-module/module_options.h"
#include "platform/linux/port_discovery.h"
#include "platform/linux/serial_open.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/module/scenario.h"
#include "platform/standard_descriptors.h"
#include "protocol/line_speeds.h"

namespace ls = platform::linux_serial;
using dwlmodule::LineKind;
using dwlmodule::ModuleLine;

namespace {

// The signals dwl-module acts on, read from a descriptor: SIGINT, SIGTERM
// and SIGHUP end it, so that the end writes the dump and puts every line
// back on the normal path; SIGUSR1 ends the host's run and starts the next
// one. The other fatal signals put the lines back through the fatal-signal
// handler (platform/fatal_signals.h) and end the program.
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

class EndSignals {
public:
    EndSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kEndSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &before_);
        fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~EndSignals() {
        if (fd_ >= 0) close(fd_);
        sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    sigset_t before_;
};

// A pseudo-terminal dwl-module made: its master is the module's line, and
// a descriptor of its slave is kept open while the run lasts, so that the
// master does not hang up between two opens of the host's.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
};

// A new pair, its slave raw at the boot rate as a serial line would start;
// false with *why.
bool make_pty(Pty* p, std::string* why) {
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0 ||
        ptsname_r(p->master, name, sizeof name) != 0) {
        *why = std::string("a pseudo-terminal cannot be made: ") + strerror(errno);
        if (p->master >= 0) close(p->master);
        return false;
    }
    p->path = name;
    p->slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios t = {};
    if (p->slave < 0 || tcgetattr(p->slave, &t) != 0) {
        *why = p->path + " cannot be opened: " + strerror(errno);
        close(p->master);
        if (p->slave >= 0) close(p->slave);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    tcsetattr(p->slave, TCSANOW, &t);
    return true;
}

// The lines of the run, the named devices first, in the order given.
class Station {
public:
    ~Station() {
        lines_.clear();  // each puts its line back and closes it
        for (const Pty& p : ptys_) close(p.slave);
    }

    // Opens every line; false (everything opened closed again) with each
    // problem reported.
    bool open(const ModuleOptions& o, const modsim::Scenario& scenario) {
        ls::SerialSys& sys = ls::posix_serial_sys();
        const sim::Nanos reaction = o.reaction_us * sim::kMicrosecond;
        bool ok = true;
        auto config = [&](size_t k) {
            modsim::ModuleConfig c = scenario.module[k];
            if (o.flash_type >= 0) c.flash_type = static_cast<u8>(o.flash_type);
            return c;
        };
        ls::Consoles consoles = ls::read_consoles(ls::DiscoveryPaths());
        for (const std::string& path : o.devices) {
            size_t k = lines_.size() + failed_;
            std::string label = "module " + std::to_string(k + 1) + " on " + path;
            if (consoles.include(path)) {
                refuse(path +
                       " is the system console: the kernel and the console's programs "
                       "write there; it is not opened");
                ok = false;
                continue;
            }
            ls::OpenResult r = ls::open_exclusive(sys, path);
            if (r.fd < 0) {
                refuse(path + " " + r.reason);
                ok = false;
                continue;
            }
            lines_.push_back(std::make_unique<ModuleLine>(sys, r.fd, LineKind::Device, label,
                                                          config(k), reaction, stderr));
            if (lines_.back()->lost()) ok = false;
        }
        for (int i = 0; i < o.ptys; ++i) {
            size_t k = lines_.size() + failed_;
            Pty p;
            std::string why;
            if (!make_pty(&p, &why)) {
                refuse(why);
                ok = false;
                continue;
            }
            ptys_.push_back(p);
            lines_.push_back(std::make_unique<ModuleLine>(
                sys, p.master, LineKind::PtyMaster,
                "module " + std::to_string(k + 1) + " on " + p.path, config(k), reaction, stderr));
        }
        if (!ok) lines_.clear();
        return ok;
    }

    // What each line can serve, on standard error; the pseudo-terminals'
    // paths on standard output.
    void announce() const {
        for (const auto& l : lines_) {
            if (l->modem_lines())
                fprintf(stderr, "dwl-module: %s: ready; its RTS paces the host's CTS\n",
                        l->label().c_str());
            else
                fprintf(stderr,
                        "dwl-module: %s: no modem lines (the modem-line ioctls are not "
                        "answered): it serves a RAM job only; dwl leaves such a port out of a "
                        "flash or parameter job\n",
                        l->label().c_str());
        }
        fflush(stderr);
        for (const Pty& p : ptys_) printf("%s\n", p.path.c_str());
        fflush(stdout);
    }

    // Plays the modules until one of the end signals comes; at SIGUSR1 the
    // run so far is summed up and dumped, and every module starts afresh.
    void serve(int end_fd, const std::string& dump_dir) {
        ls::PreciseTimers timers;
        ls::SerialSys& sys = ls::posix_serial_sys();
        std::vector<struct pollfd> fds;
        std::vector<ModuleLine*> polled;
        for (;;) {
            sim::Nanos now = sys.monotonic_ns();
            sim::Nanos next = sim::kNever;
            fds.assign(1, pollfd{end_fd, POLLIN, 0});
            polled.clear();
            for (const auto& l : lines_) {
                l->act(now);
                next = std::min(next, l->next_due(now));
                if (l->lost()) continue;
                fds.push_back(pollfd{l->fd(), POLLIN, 0});
                polled.push_back(l.get());
            }
            struct timespec wait = {};
            struct timespec* timeout = nullptr;
            if (next != sim::kNever) {
                sim::Nanos left = next - sys.monotonic_ns();
                if (left < 0) left = 0;
                wait.tv_sec = static_cast<time_t>(left / sim::kSecond);
                wait.tv_nsec = static_cast<long>(left % sim::kSecond);
                timeout = &wait;
            }
            if (polled.empty()) {
                fprintf(stderr, "dwl-module: every line is lost: nothing more to serve\n");
                return;
            }
            int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
            if (ready < 0 && errno != EINTR) {
                fprintf(stderr, "dwl-module: cannot wait for the lines: %s\n", strerror(errno));
                return;
            }
            if (ready <= 0) continue;
            if (fds[0].revents) {
                struct signalfd_siginfo info;
                if (read(end_fd, &info, sizeof info) != ssize_t(sizeof info)) continue;
                if (info.ssi_signo != SIGUSR1) return;
                ++runs_;
                bool ok = finish(dump_dir);
                for (const auto& l : lines_) l->start_afresh();
                fprintf(stderr, "dwl-module: run %d is over%s; every module starts afresh\n", runs_,
                        dump_dir.empty() ? ""
                        : ok             ? ", its dump written"
                                         : ", its dump not written");
                fflush(stderr);
                continue;
            }
            now = sys.monotonic_ns();
            for (size_t i = 0; i < polled.size(); ++i)
                if (fds[i + 1].revents)
                    polled[i]->take_input(now, fds[i + 1].revents & (POLLHUP | POLLERR | POLLNVAL));
        }
    }

    // How each module's run went, and the dump; false when the dump failed
    // or a line was lost.
    bool finish(const std::string& dump_dir) const {
        bool lost = false;
        for (const auto& l : lines_) {
            fprintf(stderr, "dwl-module: %s\n", l->summary().c_str());
            lost = lost || l->lost();
        }
        if (dump_dir.empty()) return !lost;
        std::vector<const modsim::RadioModule*> modules;
        for (const auto& l : lines_) modules.push_back(&l->module());
        std::string error;
        if (modsim::dump_modules(dump_dir, modules, nullptr, &error)) return !lost;
        fprintf(stderr, "dwl-module: dump %s\n", error.c_str());
        return false;
    }

private:
    void refuse(const std::string& why) {
        ++failed_;
        fprintf(stderr, "dwl-module: %s\n", why.c_str());
    }

    std::vector<std::unique_ptr<ModuleLine>> lines_;
    std::vector<Pty> ptys_;
    size_t failed_ = 0;
    int runs_ = 0;  // the host's runs ended by SIGUSR1
};

int wrong_use(const std::string& why) {
    fprintf(stderr, "dwl-module: %s\n%s", why.c_str(), ModuleUsage());
    return kModuleExitWrongUse;
}

}  // namespace

int module_main(int argc, char** argv) {
    platform::open_missing_standard_descriptors();
    ModuleOptions options;
    std::string why;
    switch (read_module_options(argc, argv, &options, &why)) {
        case ModuleCommand::Help: fputs(ModuleUsage(), stdout); return kModuleExitDone;
        case ModuleCommand::Version: printf("dwl-module %s\n", DWL_VERSION); return kModuleExitDone;
        case ModuleCommand::WrongUse: return wrong_use(why);
        case ModuleCommand::Serve: break;
    }
    modsim::Scenario scenario;
    if (!options.scenario_path.empty() &&
        !modsim::load_scenario(options.scenario_path, &scenario, &why)) {
        fprintf(stderr, "dwl-module: scenario %s\n", why.c_str());
        return kModuleExitWrongUse;
    }
    if (!scenario.esc.empty())
        fprintf(stderr,
                "dwl-module: the scenario's Esc presses are left out: the host's "
                "keyboard is its own\n");
    EndSignals end;
    if (end.fd() < 0) {
        fprintf(stderr, "dwl-module: cannot take the end signals: %s\n", strerror(errno));
        return kModuleExitFailed;
    }
    Station station;
    if (!station.open(options, scenario)) return kModuleExitFailed;
    station.announce();
    station.serve(end.fd(), options.dump_dir);
    return station.finish(options.dump_dir) ? kModuleExitDone : kModuleExitFailed;
}
