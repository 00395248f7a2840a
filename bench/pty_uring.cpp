// tty writes for many ports at once: one write(2) per port against one
// io_uring submission for all of them (liburing), on pseudo-terminals of
// this machine. Each round writes one byte to each of N ptys and waits
// until every write is done (write: the calls return; io_uring: every
// completion is in); the masters are emptied between rounds. Printed per
// way: the round's median and 90th percentile, the process's CPU per round
// (user + system, the kernel's io-wq workers included: they are threads of
// the process), and the io-wq worker threads seen ("iou-wrk-"). A tty
// opened O_NONBLOCK (as the ports are) is written in the submitter's own
// call; on a blocking descriptor io_uring hands each write to an io-wq
// worker thread, the third way measured.
//
//   bench_pty_uring [--json] [ports [rounds]]   (default 16 ports, 20000 rounds)
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"

namespace {

using bench::cpu_seconds;
using bench::now_ns;

int worker_threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name.rfind("iou-wrk", 0) == 0) ++n;
        }
        closedir(d);
    }
    return n;
}

struct Pty {
    int master = -1, slave = -1;
};

bool open_pty(Pty& p) {
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) return false;
    p.slave = open(ptsname(p.master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (p.slave < 0) return false;
    struct termios t;
    tcgetattr(p.slave, &t);
    cfmakeraw(&t);
    tcsetattr(p.slave, TCSANOW, &t);
    return true;
}

void empty_masters(const std::vector<Pty>& ptys) {
    char buf[4096];
    for (const Pty& p : ptys)
        while (read(p.master, buf, sizeof buf) > 0) {
        }
}

struct Result {
    double median_us = 0, p90_us = 0, cpu_us = 0;
    int workers = 0;
};

template <typename Round>
Result measure(const std::vector<Pty>& ptys, int rounds, Round round) {
    std::vector<long long> times;
    times.reserve(static_cast<size_t>(rounds));
    double cpu0 = cpu_seconds();
    for (int i = 0; i < rounds; ++i) {
        long long start = now_ns();
        round();
        times.push_back(now_ns() - start);
        if (i % 64 == 63) empty_masters(ptys);
    }
    double cpu = cpu_seconds() - cpu0;
    Result r;
    r.workers = worker_threads();
    std::sort(times.begin(), times.end());
    r.median_us = static_cast<double>(times[times.size() / 2]) / 1000.0;
    r.p90_us = static_cast<double>(times[times.size() * 9 / 10]) / 1000.0;
    r.cpu_us = cpu * 1e6 / rounds;
    empty_masters(ptys);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    int ports = numbers.size() > 0 ? numbers[0] : 16;
    int rounds = numbers.size() > 1 ? numbers[1] : 20000;
    if (ports < 1 || ports > 256 || rounds < 10) {
        std::fprintf(stderr, "usage: %s [--json] [ports [rounds]]\n", argv[0]);
        return 2;
    }
    std::vector<Pty> ptys(static_cast<size_t>(ports));
    for (Pty& p : ptys)
        if (!open_pty(p)) {
            std::perror("pty");
            return 1;
        }
    const unsigned char byte = 0x55;

    Result plain = measure(ptys, rounds, [&] {
        for (const Pty& p : ptys)
            if (write(p.slave, &byte, 1) != 1) std::perror("write");
    });

    struct io_uring ring;
    if (int e = io_uring_queue_init(static_cast<unsigned>(ports) * 2, &ring, 0); e < 0) {
        std::fprintf(stderr, "io_uring_queue_init: %s\n", std::strerror(-e));
        return 1;
    }
    auto uring_round = [&] {
        for (const Pty& p : ptys) {
            struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_write(sqe, p.slave, &byte, 1, 0);
        }
        io_uring_submit_and_wait(&ring, static_cast<unsigned>(ports));
        struct io_uring_cqe* cqe;
        unsigned head, seen = 0;
        io_uring_for_each_cqe(&ring, head, cqe) {
            if (cqe->res != 1) std::fprintf(stderr, "write: %d\n", cqe->res);
            ++seen;
        }
        io_uring_cq_advance(&ring, seen);
    };
    // As the ports are opened (O_NONBLOCK): io_uring writes in the
    // submitter's own call. Then on blocking descriptors: each write goes
    // to an io-wq worker thread.
    Result uring = measure(ptys, rounds, uring_round);
    for (const Pty& p : ptys) fcntl(p.slave, F_SETFL, fcntl(p.slave, F_GETFL) & ~O_NONBLOCK);
    Result uring_wq = measure(ptys, rounds, uring_round);
    io_uring_queue_exit(&ring);

    const char* names[] = {"write", "io_uring", "io_uring, blocking descriptors"};
    const Result* results[] = {&plain, &uring, &uring_wq};
    for (int i = 0; i < 3; ++i) {
        const Result& r = *results[i];
        if (json)
            std::printf("{\"way\": \"%s\", \"ports\": %d, \"rounds\": %d, \"round_median_us\": %.2f, "
                        "\"round_p90_us\": %.2f, \"cpu_per_round_us\": %.2f, \"io_wq_workers\": %d}\n",
                        names[i], ports, rounds, r.median_us, r.p90_us, r.cpu_us, r.workers);
        else
            std::printf("%-30s %d ports: round median %.2f us, p90 %.2f us, CPU %.2f us a round, "
                        "io-wq workers %d\n",
                        names[i], ports, r.median_us, r.p90_us, r.cpu_us, r.workers);
    }
    for (Pty& p : ptys) {
        close(p.slave);
        close(p.master);
    }
    return 0;
}
