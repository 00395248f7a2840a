// End-to-end runs of the dwl-sim program in a fresh temporary directory,
// and readers for what it leaves there: the dump (screen, module logs,
// FLASH and EEPROM images), "dwl.trc" and "Exit.trc".
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

using Bytes = std::string;  // file contents, byte for byte

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

// One line of a module log.
struct LogLine {
    std::string stage;
    unsigned long baud = 0;
    std::vector<unsigned> bytes;
};

inline std::string hex_of(const std::string& bytes) {
    std::string r;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(buf, sizeof buf, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
        r += buf;
    }
    return r;
}

class SimRun {
public:
    SimRun() {
        char templ[] = "/tmp/dwl-h5b-e2e-XXXXXX";
        const char* made = mkdtemp(templ);
        if (!made) ADD_FAILURE() << "mkdtemp";
        dir_ = made ? made : "/tmp";
    }
    ~SimRun() {
        if (dir_ != "/tmp") nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    SimRun(const SimRun&) = delete;
    SimRun& operator=(const SimRun&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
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
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            int in = open("/dev/null", O_RDONLY);
            int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string screen() const { return read_file(path("dump/screen.txt")); }
    std::string stderr_text() const { return read_file(path("stderr.txt")); }
    // What the program printed, in order (the screen written as lines).
    std::string stdout_text() const { return read_file(path("stdout.txt")); }
    std::string trace() const { return read_file(path("dwl.trc")); }
    bool has_exit_trc() const { return exists(path("Exit.trc")); }
    std::string exit_trc() const { return read_file(path("Exit.trc")); }
    Bytes flash(int module) const { return read_file(module_file(module, "flash")); }
    Bytes eeprom(int module) const { return read_file(module_file(module, "eeprom")); }
    bool has_module(int module) const { return exists(module_file(module, "log")); }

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

private:
    std::string module_file(int module, const char* ext) const {
        return path("dump/module" + std::to_string(module) + "." + ext);
    }
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        return remove(p);
    }
    std::string dir_;
    bool scenario_ = false;
};

// The bytes of a log line as a file-contents string.
inline Bytes bytes_of(const LogLine& l) {
    Bytes b;
    for (unsigned v : l.bytes) b.push_back(static_cast<char>(v));
    return b;
}

// What a module's FLASH should hold: the image's first n bytes, then erased.
inline Bytes flash_with(const Bytes& image, size_t n, size_t chip = 1024 * 1024) {
    Bytes f = image.substr(0, n);
    f.resize(chip, '\xFF');
    return f;
}

}  // namespace e2e
