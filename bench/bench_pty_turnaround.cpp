// The host's side of a real serial line, measured over a pseudo-terminal:
//
//  - turnaround: from the module's answer byte arriving to the first byte
//    of the next record leaving, with the serial link's own send_msg and
//    receive_ACK driving a LinuxSerialPort (what limits a stop-and-wait
//    transfer besides the line itself);
//  - CPU used while the link waits: receive_ACK waiting for an answer
//    that comes after the wait, and WaitCTS waiting for a CTS that never
//    rises, each for a number of seconds.
//
// Targets: turnaround median under 200 microseconds; under 2 % of a core
// during a 10-second wait.
//
//   bench_pty_turnaround [records] [wait-seconds]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "common/config/run_config.h"
#include "dwl/pc_dwl.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace ls = platform::linux_serial;

namespace {

constexpr u16 kBase = 0x3F8;

using bench::now_ns;

double thread_cpu_seconds() { return bench::cpu_seconds(RUSAGE_THREAD); }

bool read_exactly(int fd, u8* buf, size_t n, int timeout_ms) {
    size_t got = 0;
    while (got < n) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The module: takes each record, answers it, and notes when the answer
// left and when the first byte of the next record came.
void module(int master, int records, size_t record_size, std::vector<long long>* turnaround) {
    std::vector<u8> buf(record_size);
    long long answered_at = 0;
    for (int r = 0; r < records; ++r) {
        if (!read_exactly(master, buf.data(), 1, 5000)) return;
        if (answered_at) turnaround->push_back(now_ns() - answered_at);
        if (!read_exactly(master, buf.data() + 1, record_size - 1, 5000)) return;
        u8 ack = 0x06;
        answered_at = now_ns();
        if (write(master, &ack, 1) != 1) return;
    }
}

double percentile(std::vector<long long> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return static_cast<double>(v[i]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int records = argc > 1 ? atoi(argv[1]) : 2000;
    int wait_seconds = argc > 2 ? atoi(argv[2]) : 10;

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    char slave[128];
    if (ptsname_r(master, slave, sizeof slave) != 0) return 1;
    ls::OpenResult opened = ls::open_exclusive(ls::posix_serial_sys(), slave);
    if (opened.fd < 0) {
        fprintf(stderr, "%s %s\n", slave, opened.reason.c_str());
        return 1;
    }
    auto port = std::make_unique<ls::LinuxSerialPort>(ls::posix_serial_sys(), opened.fd,
                                                      "serial 1: bench", stderr);
    platform::IoBus bus;
    platform::RealClock clock;
    bus.attach(kBase, port.get());
    platform::Platform p;
    p.bus = &bus;
    p.clock = &clock;
    platform::install(p);
    reset_all_state();
    run.NumberCom = 1;
    run.ComBase[0] = kBase;
    init_COM(7);

    // Turnaround: downloader-sized records, stop and wait.
    std::vector<u8> record(34, 0x20);
    std::vector<long long> turnaround;
    std::thread peer(module, master, records, record.size(), &turnaround);
    double cpu0 = thread_cpu_seconds();
    long long t0 = now_ns();
    for (int r = 0; r < records && run.IOError == 0; ++r) {
        send_msg(record.data(), static_cast<s16>(record.size()));
        receive_ACK(5);
    }
    double transfer_s = static_cast<double>(now_ns() - t0) / 1e9;
    double transfer_cpu = thread_cpu_seconds() - cpu0;
    peer.join();
    printf("records: %d of %zu bytes in %.3f s (%.0f records/s), IOError %u\n", records,
           record.size(), transfer_s, records / transfer_s, run.IOError);
    printf(
        "turnaround (answer in -> next record out): median %.1f us, 90%% %.1f us, 99%% %.1f us, "
        "max %.1f us (%zu samples)\n",
        percentile(turnaround, 0.5), percentile(turnaround, 0.9), percentile(turnaround, 0.99),
        percentile(turnaround, 1.0), turnaround.size());
    printf("CPU during the transfer: %.1f %% of a core\n", 100.0 * transfer_cpu / transfer_s);

    // A long wait for an answer (the erasure): the answer comes just after.
    run.IOError = 0;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::seconds(wait_seconds) +
                                    std::chrono::milliseconds(300));
        u8 ack = 0x06;
        if (write(master, &ack, 1) != 1) return;
    });
    cpu0 = thread_cpu_seconds();
    t0 = now_ns();
    receive_ACK(static_cast<s8>(wait_seconds));
    double waited = static_cast<double>(now_ns() - t0) / 1e9;
    double cpu = thread_cpu_seconds() - cpu0;
    late.join();
    printf("receive_ACK wait: %.2f s, CPU %.3f s = %.2f %% of a core\n", waited, cpu,
           100.0 * cpu / waited);

    // A long wait for CTS (a pty has no CTS: it never rises).
    run.IOError = 0;
    cpu0 = thread_cpu_seconds();
    t0 = now_ns();
    WaitCTS(static_cast<s8>(wait_seconds));
    waited = static_cast<double>(now_ns() - t0) / 1e9;
    cpu = thread_cpu_seconds() - cpu0;
    printf("WaitCTS wait: %.2f s, CPU %.3f s = %.2f %% of a core\n", waited, cpu,
           100.0 * cpu / waited);

    bus.detach(kBase);
    port.reset();
    close(master);
    return 0;
}
