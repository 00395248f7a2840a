// A download run on simulated modules: the job's files in the rig's directory
// and the locals the command line would have filled.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "sim_rig.h"

class RunRig : public SimRig {
public:
    static constexpr size_t kDownloaderBytes = 40;
    static constexpr size_t kImageBytes = 301;

    // The modules erase in 0.2 s (a scenario may say otherwise).
    explicit RunRig(int count, const std::string& scenario = "")
        : SimRig(count, "erase 0.2\n" + scenario) {
        write_file("dwltgt.bin", std::string(kDownloaderBytes, '\x5A'));
        std::string image;
        for (size_t i = 0; i < kImageBytes; ++i) image += static_cast<char>(i * 13);
        write_file("image.bin", image);
    }

    void flash_job() { strcpy(m.Binary_Name, "image.bin"); }
    void parameter_job(const char* name = "W.EEP") {
        write_file(name, "");
        strcpy(m.Parameter_Name, name);
    }
    void ram_job() {
        write_file("ram.bin", std::string(70, '\x11'));
        strcpy(m.Ram_Binary_Name, "ram.bin");
    }

    int run_download() {
        // The rig skips the command line pass, which would have set the start time.
        m.StartTime = platform::bios_ticks();
        int status = RunDownload(m);
        settle();
        return status;
    }

    bool has_exit_file() const { return file_exists("Exit.trc"); }
    std::string exit_file() const { return read_file("Exit.trc"); }
    bool screen_shows(const std::string& text) {
        return screen().dump().find(text) != std::string::npos;
    }
    bool trace_has(const std::string& text) const {
        return trace().find(text) != std::string::npos;
    }

    MainLocals m;
};
