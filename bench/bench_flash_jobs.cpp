// Flash jobs on simulated modules: 64 KiB, 1 MiB and 4 MiB images on 1, 4
// and 16 modules at 115200 and 230400 baud. Not a test: run it by hand and
// copy its table into docs/performance.md.
//
// Each run is a child process (so that its peak memory is its own) that
// runs the whole program, command line included, on a simulated PC. Every
// module has a 4096 k chip (type 17), so that the images go whole; the
// 4 MiB image is cut at LastAddress = 4 MiB - 4, as the host cuts it.
//
// Per run: the virtual time the job took, the wire minimum (the bits the
// protocol must put on the line at that rate, answers included, plus the
// erasure), their ratio, the real time the simulation took, and the peak
// memory of the process, with the part the modules' FLASH chips hold.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/sim.h"
#include "protocol/records.h"
#include "protocol/start_record.h"

namespace {

constexpr u32 kDownloaderBytes = 2048;
constexpr u32 kChipBytes = 4096u * 1024;
constexpr double kEraseSeconds = 2.0;

struct Job {
    u32 image_bytes;
    int modules;
    u32 baud;
};

struct Result {
    double virtual_s = 0;
    double real_s = 0;
    u16 io_error = 0;
    unsigned long long flash_held = 0;
};

// The time the protocol needs on one line: every byte of every message
// and answer, 10 bits each, at the rate of its stage, plus the erasure.
double wire_minimum(const Job& job) {
    auto t = [](double bytes, double baud) { return bytes * 10.0 / baud; };
    double s = 0;
    s += t(1 + 8 + 1, 2400);  // format byte, configuration record, answer
    u32 records = (kDownloaderBytes + protocol::kDownloaderRecordData - 1) / protocol::kDownloaderRecordData;
    s += t(kDownloaderBytes + 3.0 * records + 2, job.baud);  // records, answers, end
    s += t(1 + 1, 1200);                                     // speed byte and answer
    s += t(protocol::kStartRecordBytes + 1, job.baud);       // start record, type byte
    s += kEraseSeconds + t(1, job.baud);                     // erasure and its answer
    u32 sent = job.image_bytes < kChipBytes - 4 ? job.image_bytes : kChipBytes - 4;
    u32 image_records = (sent + protocol::kImageRecordData - 1) / protocol::kImageRecordData;
    s += t(sent + 3.0 * image_records, job.baud);
    u32 fill = (4 - sent % 4) % 4;
    s += t(28 + fill + 3, job.baud);  // size/date record and answer
    s += t(2 + 1, job.baud);          // end record and answer
    s += t(protocol::kChecksumBytes + 1, job.baud);  // checksum and answer
    return s;
}

void write_pattern(const char* name, u32 bytes) {
    FILE* f = fopen(name, "wb");
    std::vector<unsigned char> chunk(65536);
    u32 x = 12345;
    for (u32 done = 0; done < bytes;) {
        u32 n = bytes - done < chunk.size() ? bytes - done : static_cast<u32>(chunk.size());
        for (u32 i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            chunk[i] = static_cast<unsigned char>(x >> 16);
        }
        fwrite(chunk.data(), 1, n, f);
        done += n;
    }
    fclose(f);
}

// In the child: the job in a scratch folder; the result goes to fd.
void run_child(const Job& job, int fd) {
    char dir[] = "/tmp/dwl-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) _exit(2);
    write_pattern("image.bin", job.image_bytes);
    write_pattern("dwltgt.bin", kDownloaderBytes);
    FILE* cnf = fopen("COM.CNF", "w");
    for (int i = 0; i < job.modules; ++i) fprintf(cnf, "%X\n", 0x100 + 8 * i);
    fclose(cnf);

    Result r;
    {
        sim::SimMachine machine;
        machine.install();
        modsim::Scenario scenario;
        for (modsim::ModuleConfig& m : scenario.module) m.flash_type = 17;  // 4096 k
        modsim::ModuleRig rig(machine, scenario);
        rig.set_logging(false);

        std::string count = std::to_string(job.modules), rate = std::to_string(job.baud);
        const char* args[] = {"dwl-sim", "-C", count.c_str(), "-BIN",       "image.bin",
                              "-PATH",   ".",  "-r",          rate.c_str(), nullptr};
        auto t0 = std::chrono::steady_clock::now();
        dwl_main(9, const_cast<char**>(args),
                 [&rig](const RunPorts& ports) { return rig.attach(ports.bases, ports.count); });
        r.real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.virtual_s = static_cast<double>(machine.clock().now()) / sim::kSecond;
        r.io_error = run.IOError;
        r.flash_held = rig.flash_bytes_held();
    }
    if (write(fd, &r, sizeof r) != sizeof r) _exit(3);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0) _exit(4);
    _exit(0);
}

bool run_job(const Job& job, Result* r, long* peak_kib) {
    int p[2];
    if (pipe(p) != 0) return false;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        run_child(job, p[1]);
    }
    close(p[1]);
    bool ok = read(p[0], r, sizeof *r) == static_cast<ssize_t>(sizeof *r);
    close(p[0]);
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    *peak_kib = usage.ru_maxrss;
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* size_name(u32 bytes) {
    static char buf[16];
    if (bytes >= 1024 * 1024)
        snprintf(buf, sizeof buf, "%u MiB", bytes / (1024 * 1024));
    else
        snprintf(buf, sizeof buf, "%u KiB", bytes / 1024);
    return buf;
}

void print_header() {
    printf(
        "| image | modules | baud | virtual s | wire minimum s | ratio | real s | peak MiB | of "
        "which FLASH MiB | failed |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
}

void print_job(const Job& job) {
    Result r;
    long peak = 0;
    if (!run_job(job, &r, &peak)) {
        printf("| %s | %d | %u | run failed |\n", size_name(job.image_bytes), job.modules,
               job.baud);
        return;
    }
    double wire = wire_minimum(job);
    printf("| %s | %d | %u | %.3f | %.3f | %.4f | %.2f | %.1f | %.1f | %x |\n",
           size_name(job.image_bytes), job.modules, job.baud, r.virtual_s, wire, r.virtual_s / wire,
           r.real_s, static_cast<double>(peak) / 1024.0,
           static_cast<double>(r.flash_held) / (1024.0 * 1024.0), r.io_error);
}

}  // namespace

// bench_flash_jobs                        every job of the table
// bench_flash_jobs KIB MODULES BAUD       one job (for a profiler)
int main(int argc, char** argv) {
    if (argc == 4) {
        Job job{static_cast<u32>(atol(argv[1])) * 1024, atoi(argv[2]),
                static_cast<u32>(atol(argv[3]))};
        if (job.modules < 1 || job.modules > 16 || job.image_bytes == 0) {
            fprintf(stderr, "usage: bench_flash_jobs [KIB MODULES BAUD]\n");
            return 2;
        }
        print_header();
        print_job(job);
        return 0;
    }
    const u32 sizes[] = {64 * 1024, 1024 * 1024, 4 * 1024 * 1024};
    const int counts[] = {1, 4, 16};
    const u32 rates[] = {115200, 230400};
    print_header();
    for (u32 size : sizes)
        for (u32 baud : rates)
            for (int n : counts) print_job(Job{size, n, baud});
    return 0;
}
