// End-to-end runs of the dwl-sim program in a fresh temporary directory,
// and readers for what it leaves there: the dump (screen, module logs,
// FLASH and EEPROM images), "dwl.trc" and "Exit.trc".
#pragma once
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/line_bytes.h"
#include "tests/support/scratch_dir.h"

namespace e2e {

using Bytes = std::string;  // file contents, byte for byte

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::to_hex;
using testsupport::write_file;

// Deterministic image bytes, different for each seed.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes b(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<char>(x >> 16);
    }
    return b;
}

// Waits for a child: its exit status, or 128 + the signal that ended it;
// -1 when it still runs after two minutes (it is killed then).
inline int wait_exit(pid_t pid) { return testsupport::wait_with_limit(pid, 120); }

// One line of a module log.
struct LogLine {
    std::string stage;
    unsigned long baud = 0;
    std::vector<unsigned> bytes;
};

class SimRun {
public:
    const std::string& dir() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_.file(name); }
    void file(const std::string& name, const std::string& bytes) const {
        write_file(path(name), bytes);
    }
    // "COM.CNF" with n distinct addresses.
    void com_cnf(int n) const {
        std::string text;
        for (int i = 0; i < n; ++i) {
            char buf[16];
            snprintf(buf, sizeof buf, "%X\n", 0x100 + 8 * i);
            text += buf;
        }
        file("COM.CNF", text);
    }
    void scenario(const std::string& text) {
        file("scenario.txt", text);
        scenario_ = true;
    }
    // A variable set in the environment of the runs (replacing an earlier value).
    void env(const std::string& name, const std::string& value) {
        for (auto& v : env_)
            if (v.first == name) return void(v.second = value);
        env_.push_back({name, value});
    }

    // Runs dwl-sim with --dump dump (and the scenario, if one was given)
    // and then the downloader's own arguments. Returns the exit status.
    int run(const std::vector<std::string>& system_args, std::vector<std::string> sim_args = {}) {
        std::vector<std::string> args = {DWL_SIM_BINARY, "--dump", "dump"};
        if (scenario_) {
            args.push_back("--scenario");
            args.push_back("scenario.txt");
        }
        args.insert(args.end(), sim_args.begin(), sim_args.end());
        args.insert(args.end(), system_args.begin(), system_args.end());
        return exec(args);
    }

    // Runs exactly these arguments (argv[0] included), in the directory.
    int exec(const std::vector<std::string>& args) {
        pid_t pid = start(args);
        if (pid < 0) {
            ADD_FAILURE() << "fork";
            return -1;
        }
        return wait_exit(pid);
    }

    // Starts exactly these arguments in the directory without waiting;
    // the child's pid, -1 when there is none.
    pid_t start(const std::vector<std::string>& args, const std::string& out = "stdout.txt",
                const std::string& err = "stderr.txt") const {
        return testsupport::start_in_dir(dir(), args, out, err, env_);
    }

    // How to start a program in the folder on a pseudo-terminal of its own
    // (the runs' environment), its window of the size given (0: not set).
    testsupport::ProgramSetup on_terminal(unsigned short rows = 0,
                                          unsigned short columns = 0) const {
        testsupport::ProgramSetup setup;
        setup.dir = dir();
        setup.env = env_;
        setup.streams = testsupport::Streams::Terminal;
        setup.rows = rows;
        setup.columns = columns;
        return setup;
    }

    // Waits up to limit_ms for text in the folder's file `name` (the output of
    // a run still going): whether it came.
    bool wait_for_text(const std::string& name, const std::string& text,
                       int limit_ms = 10000) const {
        for (int waited = 0; waited < limit_ms; waited += 10) {
            if (read_file(path(name)).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string screen() const { return read_file(path("dump/screen.txt")); }
    std::string stderr_text() const { return read_file(path("stderr.txt")); }
    // What the program printed, in order (the screen written as lines).
    std::string stdout_text() const { return read_file(path("stdout.txt")); }
    std::string trace() const { return read_file(path("dwl.trc")); }
    bool has_exit_trc() const { return file_exists(path("Exit.trc")); }
    std::string exit_trc() const { return read_file(path("Exit.trc")); }
    Bytes flash(int module) const { return read_file(module_file(module, "flash")); }
    Bytes eeprom(int module) const { return read_file(module_file(module, "eeprom")); }
    bool has_module(int module) const { return file_exists(module_file(module, "log")); }

    // The lines of a module's log, notes left out; with a stage, only those.
    std::vector<LogLine> log(int module, const std::string& stage = "") const {
        std::vector<LogLine> r;
        std::istringstream in(read_file(module_file(module, "log")));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream f(line);
            LogLine l;
            std::string baud, hex;
            std::getline(f, l.stage, '\t');
            std::getline(f, baud, '\t');
            l.baud = std::stoul(baud);
            unsigned b;
            while (f >> std::hex >> b) l.bytes.push_back(b);
            if (stage.empty() || l.stage == stage) r.push_back(l);
        }
        return r;
    }
    // The data bytes of a module's framed records of a stage, in order.
    std::vector<size_t> record_sizes(int module, const std::string& stage) const {
        std::vector<size_t> r;
        for (const LogLine& l : log(module, stage)) r.push_back(l.bytes.size() - 2);
        return r;
    }
    std::string log_text(int module) const { return read_file(module_file(module, "log")); }
    // The bytes of each of a module's log lines of a stage, as hex text.
    std::vector<std::string> hex_lines(int module, const std::string& stage) const {
        std::vector<std::string> r;
        for (const LogLine& l : log(module, stage)) r.push_back(to_hex(l.bytes));
        return r;
    }

private:
    std::string module_file(int module, const char* ext) const {
        return path("dump/module" + std::to_string(module) + "." + ext);
    }
    testsupport::TempDir dir_;
    bool scenario_ = false;
    testsupport::Environment env_;
};

// The bytes of a log line as a file-contents string.
inline Bytes bytes_of(const LogLine& l) {
    Bytes b;
    for (unsigned v : l.bytes) b.push_back(static_cast<char>(v));
    return b;
}

// The report file a run in r wrote, parsed; a failure when it is not JSON.
inline testsupport::Json report_of(const SimRun& r, const std::string& name = "report.json") {
    return testsupport::parsed(read_file(r.path(name)));
}

// What a module's FLASH should hold: the image's first n bytes, then erased.
inline Bytes flash_with(const Bytes& image, size_t n, size_t chip = 1024 * 1024) {
    Bytes f = image.substr(0, n);
    f.resize(chip, '\xFF');
    return f;
}

}  // namespace e2e
