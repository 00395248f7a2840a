// The write-behind threads: every byte reaches its device once and in
// order, a refusing driver is asked again, a failed device is reported to
// its port and loses nothing of the others; and a job of many model ports
// runs through them with every record checked by the model's module.
#include "platform/linux/write_behind.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <string>

#include "tests/platform/linux/pty_pair.h"
#include "tests/support/line_model.h"
#include "tests/support/model_rig.h"
#include "tests/support/strict_serial_sys.h"

namespace ls = platform::linux_serial;
using namespace linemodel;

namespace {

// Devices that only record what they are given, from any thread, on the
// machine's clock. A device can refuse its first writes (a full driver
// queue) or fail for good after some bytes (unplugged).
class RecordingSys : public testsys::StrictSerialSys {
public:
    long long monotonic_us() override { return machine().monotonic_us(); }
    long long monotonic_ns() override { return machine().monotonic_ns(); }
    void sleep_us(int us) override { machine().sleep_us(us); }

    struct Device {
        std::string bytes;
        int calls = 0;
        int refuse_first = 0;     // writes answered EAGAIN
        int fail_after = -1;      // bytes taken before EIO (-1: never)
        size_t most_at_once = 0;  // the largest write
    };

    ssize_t write(int fd, const void* buf, size_t n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Device& d = devices[fd];
        ++d.calls;
        if (d.refuse_first > 0) {
            --d.refuse_first;
            errno = EAGAIN;
            return -1;
        }
        if (d.fail_after >= 0) {
            size_t left =
                static_cast<size_t>(std::max(0, d.fail_after - static_cast<int>(d.bytes.size())));
            if (left == 0) {
                errno = EIO;
                return -1;
            }
            n = std::min(n, left);
        }
        d.bytes.append(static_cast<const char*>(buf), n);
        d.most_at_once = std::max(d.most_at_once, n);
        return static_cast<ssize_t>(n);
    }

    Device device(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices[fd];
    }
    void set(int fd, const Device& d) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices[fd] = d;
    }

private:
    std::mutex mutex_;
    std::map<int, Device> devices;
};

constexpr long long kLongUs = 10000000;  // a drain that must not run into its stall time

std::string pattern(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

// Pushes `bytes` to queue id, waiting for room as a THR-empty loop would.
void push_all(ls::WriteBehind& w, int id, const std::string& bytes) {
    for (char c : bytes) {
        while (w.queued(id) >= ls::kBehindQueueBytes) {
        }
        ASSERT_TRUE(w.push(id, static_cast<u8>(c), 0, 0));
    }
}

TEST(WriteBehind, EveryByteReachesItsOwnDeviceOnceAndInOrder) {
    RecordingSys sys;
    ls::WriteBehind w(sys);
    int a = w.add(10), b = w.add(11), c = w.add(12);
    // Interleaved as the loop over the ports pushes them, with more than a
    // queue holds, so that the thread's writes take several bytes at once.
    std::string pa = pattern(2000, 1), pb = pattern(2000, 2), pc = pattern(3, 3);
    for (size_t i = 0; i < pa.size(); ++i) {
        push_all(w, a, pa.substr(i, 1));
        push_all(w, b, pb.substr(i, 1));
        if (i < pc.size()) push_all(w, c, pc.substr(i, 1));
    }
    for (int id : {a, b, c}) EXPECT_TRUE(w.drain(id, kLongUs));
    EXPECT_EQ(pa, sys.device(10).bytes);
    EXPECT_EQ(pb, sys.device(11).bytes);
    EXPECT_EQ(pc, sys.device(12).bytes);
    for (int id : {a, b, c}) {
        EXPECT_EQ(0, w.queued(id));
        EXPECT_EQ(0, w.error(id));
    }
}

// A thread that has gone to sleep until a push said to be far off (or
// until any push) is woken by the push itself: the byte does not wait for
// the moment the thread aimed at.
TEST(WriteBehind, APushWakesAThreadAsleepUntilALaterOne) {
    RecordingSys sys;
    ls::WriteBehind w(sys);
    int id = w.add(20);
    std::string sent = pattern(6, 5);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Past the thread's look without sleeping: it sleeps from here on.
        usleep(2 * ls::kWriterSpinUs);
        long long far = sys.monotonic_us() + (i % 2 ? 0 : 60000000);  // a minute, or nothing expected
        ASSERT_TRUE(w.push(id, static_cast<u8>(sent[i]), far, far));
        EXPECT_TRUE(w.drain(id, 5000000));  // well before the minute
    }
    EXPECT_EQ(sent, sys.device(20).bytes);
}

TEST(WriteBehind, ADriverThatRefusesIsAskedAgainAndLosesNothing) {
    RecordingSys sys;
    RecordingSys::Device refusing;
    refusing.refuse_first = 3;
    sys.set(20, refusing);
    ls::WriteBehind w(sys);
    int id = w.add(20);
    std::string bytes = pattern(100, 7);
    push_all(w, id, bytes);
    EXPECT_TRUE(w.drain(id, kLongUs));
    EXPECT_EQ(bytes, sys.device(20).bytes);
    EXPECT_EQ(0, w.error(id));
    EXPECT_GE(sys.device(20).calls, 4);
}

TEST(WriteBehind, AFailedDeviceIsReportedAndStopsTakingBytesWhileTheOthersGoOn) {
    RecordingSys sys;
    RecordingSys::Device unplugged;
    unplugged.fail_after = 10;
    sys.set(30, unplugged);
    ls::WriteBehind w(sys);
    int bad = w.add(30), good = w.add(31);
    std::string bytes = pattern(200, 9);
    for (char ch : bytes) {
        w.push(bad, static_cast<u8>(ch), 0, 0);  // refused once it has failed
        push_all(w, good, std::string(1, ch));
    }
    EXPECT_TRUE(w.drain(bad, kLongUs));  // a failed queue is done
    EXPECT_TRUE(w.drain(good, kLongUs));
    EXPECT_EQ(EIO, w.error(bad));
    EXPECT_EQ(0, w.queued(bad));
    EXPECT_FALSE(w.push(bad, 0x55, 0, 0));
    EXPECT_EQ(bytes.substr(0, sys.device(30).bytes.size()), sys.device(30).bytes);
    EXPECT_EQ(10u, sys.device(30).bytes.size());
    EXPECT_EQ(bytes, sys.device(31).bytes);
    EXPECT_EQ(0, w.error(good));
}

TEST(WriteBehind, AStalledQueueEndsItsDrainAndOnceDroppedTakesNoMore) {
    RecordingSys sys;
    RecordingSys::Device refusing;
    refusing.refuse_first = 1000000;  // nothing leaves until dropped
    sys.set(40, refusing);
    ls::WriteBehind w(sys);
    int id = w.add(40);
    push_all(w, id, pattern(50, 4));
    EXPECT_FALSE(w.drain(id, 20000));  // nothing left for 20 ms: stalled
    EXPECT_EQ(50, w.queued(id));
    w.drop(id);
    EXPECT_TRUE(w.drain(id, kLongUs));
    EXPECT_EQ(0, w.queued(id));
    EXPECT_FALSE(w.push(id, 0x55, 0, 0));
    EXPECT_EQ("", sys.device(40).bytes);
}

// The ids of this process's threads of that name.
std::vector<std::string> threads_named(const std::string& name) {
    std::vector<std::string> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) ids.push_back(e->d_name);
        }
        closedir(d);
    }
    return ids;
}

// The signals a thread blocks (its SigBlk line), as a mask.
unsigned long long blocked_signals(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// A signal to the process (Ctrl-C, a kill) must reach the program's own
// thread, whose handlers end the wait and put the lines back.
TEST(WriteBehind, ItsThreadBlocksEverySignalAndTheCallersMaskIsKept) {
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    RecordingSys sys;
    ls::WriteBehind w(sys);
    std::vector<std::string> writers;
    // The thread names itself as it starts.
    for (int i = 0; i < 1000 && writers.empty(); ++i) {
        writers = threads_named(ls::kWriterThreadName);
        if (writers.empty()) ::usleep(1000);
    }
    ASSERT_EQ(1u, writers.size());
    unsigned long long mask = blocked_signals(writers[0]);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        EXPECT_TRUE(mask & (1ULL << (sig - 1))) << strsignal(sig);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGINT, SIGTERM}) EXPECT_EQ(sigismember(&mine, sig), sigismember(&after, sig));
}

// The write calls are weighed in windows, each by its median: calls the
// scheduler interrupted do not count, and each window is weighed once.
TEST(WriteLoad, AWindowIsWeighedByItsMedianCallOnce) {
    struct Case {
        const char* name;
        long long call_ns;  // what most calls took
        int slow_calls;     // of the kLoadSampleWrites, taking 1 ms (preempted)
    };
    for (Case c : {Case{"even_calls", 2400, 0}, Case{"preempted_calls_do_not_count", 2000, 31}}) {
        SCOPED_TRACE(c.name);
        ls::WriteLoad load;
        for (int i = 0; i < ls::kLoadSampleWrites - 1; ++i)
            load.took(i < c.slow_calls ? 1000000 : c.call_ns);
        EXPECT_FALSE(load.window_full()) << "weighed before all calls were in";
        load.took(c.call_ns);
        EXPECT_TRUE(load.window_full());
        EXPECT_EQ(c.call_ns, load.median_ns());
        EXPECT_FALSE(load.window_full()) << "the same calls weighed twice";
    }
}

// The choice follows the median of the last kLoadWindows windows, either
// way: one long window decides nothing, and calls that become light again
// give the writes back to the loop. 16 ports at 230400 write 368640 bytes
// a second: the threads from 2.3 us a call (0.85 of a core), the loop
// again below 1.76 us (0.65); 16 ports at 115200 at twice those.
struct ChoiceCase {
    const char* name;
    u32 baud;
    std::vector<double> window_us;  // each window's median call
    const char* behind;             // after each window: 1 behind, 0 not
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, TheMedianOfTheLastWindowsDecidesEitherWay) {
    const ChoiceCase& c = GetParam();
    ls::WriteChoice choice;
    std::string got;
    for (double us : c.window_us)
        got += choice.window(static_cast<long long>(us * 1000), 16, c.baud) ? '1' : '0';
    EXPECT_EQ(c.behind, got);
    EXPECT_EQ(got.back() == '1', choice.behind());
}

INSTANTIATE_TEST_SUITE_P(
    WriteChoice, Choice,
    ::testing::Values(
        ChoiceCase{"light_calls_stay_with_the_loop", 230400, {1.5, 2, 2.2, 2}, "0000"},
        ChoiceCase{"one_long_window_decides_nothing", 230400, {1, 50, 1, 1}, "0000"},
        ChoiceCase{"heavy_calls_go_to_the_threads", 230400, {3, 1, 3, 3}, "0011"},
        ChoiceCase{"light_calls_come_back", 230400, {3, 3, 3, 1, 1.2, 1}, "001100"},
        ChoiceCase{"between_the_limits_nothing_changes", 230400, {3, 3, 3, 2, 2, 2}, "001111"},
        ChoiceCase{"at_115200_twice_the_cost", 115200, {3, 3, 3, 5, 5, 5}, "000011"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

// A set's ports and when they write behind: from the start, never, or
// (the program's) once their own write calls weigh too much for the loop.
// Either way every module gets its records whole and answers them.
struct SetCase {
    const char* name;
    int ports;
    ls::WriteBehindUse use;
    long long write_ns;  // what the model's write call costs
    bool behind;         // the ports write behind by the end
    int cores = ModelRig::kManyCores;  // those the program may run on
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class Set : public ::testing::TestWithParam<SetCase> {};

TEST_P(Set, PortsWriteBehindWhenTheirCallsWeighTooMuchAndLoseNothing) {
    const SetCase& c = GetParam();
    CallCosts costs;
    costs.write_ns = c.write_ns;
    LineModel model(costs);
    std::vector<PortOptions> ports(static_cast<size_t>(c.ports));
    ModelRig rig(model, ports, stderr, c.use, nullptr, c.cores);
    rig.start(kSpeed115200);
    const int records = 3;
    std::vector<u8> sent = rig.send_image(records);
    EXPECT_EQ(0, run.IOError);
    EXPECT_EQ(c.behind, rig.write_behinds().handed_over());
    if (c.behind) {
        std::set<const ls::WriteBehind*> threads;
        for (int k = 0; k < c.ports; ++k) threads.insert(rig.write_behinds().for_port(k));
        EXPECT_EQ(static_cast<size_t>(std::max(1, ls::writer_threads(c.ports, c.cores))),
                  threads.size());
    }
    for (int k = 0; k < c.ports; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(c.behind, rig.port(k).writes_behind());
        EXPECT_EQ(sent, model.stats(k).data);
        EXPECT_EQ(records, model.stats(k).answers);
    }
}

// Weighed light: a call must take more than 43 us for 2 ports at 115200.
INSTANTIATE_TEST_SUITE_P(
    WriteBehinds, Set,
    ::testing::Values(
        SetCase{"heavy_calls_go_to_threads_mid_record", 8, ls::WriteBehindUse::WhenLoaded, 200000,
                true},
        SetCase{"light_calls_stay_with_the_loop", 2, ls::WriteBehindUse::WhenLoaded, 0, false},
        SetCase{"one_port_never_hands_over", 1, ls::WriteBehindUse::WhenLoaded, 200000, false},
        SetCase{"never", 8, ls::WriteBehindUse::Never, 200000, false},
        SetCase{"always", 2, ls::WriteBehindUse::Always, 0, true},
        // Writers that spin while a message is in flight get a core each
        // beside the loop's, and a set that wants two writers hands over
        // only with two: on three cores it has them; on two or one the loop
        // writes for itself however heavy its calls; a small set that
        // wants one writer has it on two cores.
        SetCase{"three_cores_two_writers", 8, ls::WriteBehindUse::WhenLoaded, 200000, true, 3},
        SetCase{"two_cores_the_loop_writes", 8, ls::WriteBehindUse::WhenLoaded, 200000, false, 2},
        SetCase{"one_core_never_hands_over", 8, ls::WriteBehindUse::WhenLoaded, 200000, false, 1},
        SetCase{"two_cores_one_writer_for_a_small_set", 3, ls::WriteBehindUse::WhenLoaded, 200000,
                true, 2},
        SetCase{"always_on_one_core_has_one_writer", 8, ls::WriteBehindUse::Always, 0, true, 1}),
    [](const ::testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

// One writer per kPortsPerWriter ports, but no more than the cores beside
// the loop's own.
TEST(WriteBehinds, WritersAreAsManyAsTheCoresBesideTheLoopAllow) {
    struct Case {
        int ports, cores, writers;
    };
    const Case cases[] = {{16, 64, 4}, {16, 5, 4}, {16, 4, 3}, {16, 2, 1}, {16, 1, 0},
                          {2, 8, 1},   {5, 8, 2},  {8, 0, 0},  {0, 8, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.writers, ls::writer_threads(c.ports, c.cores)) << c.ports << " ports, " << c.cores
                                                                   << " cores";
    EXPECT_GE(ls::usable_cores(), 1);
}

// Calls that become light again give the writes back to the loop, and
// heavy ones once more to the threads: each port's bytes keep their order
// through every switch.
TEST(WriteBehinds, TheChoiceIsMadeAgainAndUndoneAsTheCallsWeigh) {
    CallCosts costs;
    costs.write_ns = 200000;
    LineModel model(costs);
    ModelRig rig(model, std::vector<PortOptions>(8), stderr, ls::WriteBehindUse::WhenLoaded);
    rig.start(kSpeed115200);
    std::vector<u8> sent = rig.send_image(1);
    EXPECT_TRUE(rig.write_behinds().behind());
    model.set_write_ns(0);
    std::vector<u8> more = rig.send_image(4, 1);
    sent.insert(sent.end(), more.begin(), more.end());
    EXPECT_FALSE(rig.write_behinds().behind());
    EXPECT_EQ(2, rig.write_behinds().switches());
    model.set_write_ns(200000);
    more = rig.send_image(1, 5);
    sent.insert(sent.end(), more.begin(), more.end());
    EXPECT_TRUE(rig.write_behinds().behind());
    EXPECT_EQ(3, rig.write_behinds().switches());
    EXPECT_EQ(0, run.IOError);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(sent, model.stats(k).data);
        EXPECT_EQ(6, model.stats(k).answers);
        EXPECT_EQ(0, model.stats(k).pacing_violations);
    }
}

// The loop reaches the ports one after the other, and the changes of
// neighbouring ports come close together: they must not wait for the same
// thread's write calls.
TEST(WriteBehinds, NeighbouringPortsNeverShareAThread) {
    LineModel model;
    ModelRig rig(model, std::vector<PortOptions>(16), stderr,
                 ls::WriteBehindUse::Always);
    const ls::WriteBehinds& set = rig.write_behinds();
    std::map<const ls::WriteBehind*, int> served;
    for (int k = 0; k < 16; ++k) {
        ASSERT_NE(nullptr, set.for_port(k));
        ++served[set.for_port(k)];
        if (k == 0) continue;
        EXPECT_NE(set.for_port(k - 1), set.for_port(k)) << k;
    }
    EXPECT_EQ(static_cast<size_t>(16 / ls::kPortsPerWriter), served.size());
    for (const auto& s : served) EXPECT_EQ(ls::kPortsPerWriter, s.second);
}

// Many model ports, their bytes through the write-behind threads: each
// module gets every record whole and answers it; the CTS pacing holds.
struct BehindCase {
    const char* name;
    int ports;
    int speed;
};

void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }

class BehindJob : public ::testing::TestWithParam<BehindCase> {};

TEST_P(BehindJob, EveryRecordArrivesWholeOnEveryPortAndIsAnswered) {
    const BehindCase& c = GetParam();
    LineModel model;
    std::vector<PortOptions> ports(static_cast<size_t>(c.ports));
    ModelRig rig(model, ports, stderr, ls::WriteBehindUse::Always);
    rig.start(c.speed);
    const int records = 4;
    std::vector<u8> sent = rig.send_image(records);
    EXPECT_EQ(0, run.IOError);
    for (int k = 0; k < c.ports; ++k) {
        SCOPED_TRACE(k);
        const PortStats& s = model.stats(k);
        EXPECT_EQ(sent, s.data);
        EXPECT_EQ(records, s.records_ok);
        EXPECT_EQ(records, s.answers);
        EXPECT_EQ(65 * records, s.cts_changes);
        EXPECT_FALSE(rig.port(k).lost());
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, BehindJob,
                         ::testing::Values(BehindCase{"eight_ports_115200", 8, kSpeed115200},
                                           BehindCase{"sixteen_ports_230400", 16, kSpeed230400}),
                         [](const ::testing::TestParamInfo<BehindCase>& i) {
                             return std::string(i.param.name);
                         });

// A model whose one device is unplugged after some bytes.
class UnpluggedModel : public LineModel {
public:
    int unplugged_fd = -1;
    long long after_bytes = 0;
    ssize_t write(int fd, const void* buf, size_t n) override {
        if (fd == unplugged_fd && taken_.load() >= after_bytes) {
            errno = EIO;
            return -1;
        }
        ssize_t r = LineModel::write(fd, buf, n);
        if (fd == unplugged_fd && r > 0) taken_ += r;
        return r;
    }

private:
    std::atomic<long long> taken_{0};
};

TEST(BehindJob, ADeviceUnpluggedMidRecordFailsOnlyItsModule) {
    UnpluggedModel model;
    ReportCapture report;
    std::vector<PortOptions> ports(8);
    ModelRig rig(model, ports, report.stream(),
                 ls::WriteBehindUse::Always);
    model.unplugged_fd = 1000 + 3;  // the model's fd of port 4
    model.after_bytes = 200;
    rig.start(kSpeed115200);
    rig.send_image(3);
    EXPECT_EQ(1 << 3, run.IOError);
    EXPECT_TRUE(rig.port(3).lost());
    for (int k = 0; k < 8; ++k) {
        if (k == 3) continue;
        EXPECT_EQ(3, model.stats(k).records_ok) << k;
    }
    std::string text = report.text();
    EXPECT_NE(std::string::npos, text.find("serial 4: /model/ttyS3 cannot send")) << text;
    EXPECT_EQ(text.find("cannot send"), text.rfind("cannot send")) << text;
}

// A line that stops sending while bytes wait behind it: the next line
// setting waits for them only as long as a stalled transmitter is given,
// then the port is lost, reported once; the other ports change rate.
TEST(BehindJob, ALineSettingAfterALineStopsLosesOnlyThatPort) {
    LineModel model;
    ReportCapture report;
    std::vector<PortOptions> ports(8);
    ports[3].stall_after_bytes = 0;
    ports[3].out_queue_bytes = 4;
    ModelRig rig(model, ports, report.stream(),
                 ls::WriteBehindUse::Always);
    rig.start(kSpeed115200);
    CTS_Check(0);
    std::vector<u8> bytes(20, 0x55);
    send_msg(bytes.data(), static_cast<s16>(bytes.size()));
    init_COM(kSpeed230400);
    EXPECT_TRUE(rig.port(3).lost());
    for (int k = 0; k < 8; ++k) {
        if (k == 3) continue;
        EXPECT_FALSE(rig.port(k).lost()) << k;
        EXPECT_EQ(230400u, rig.port(k).rate()) << k;
    }
    std::string text = report.text();
    EXPECT_NE(std::string::npos, text.find("serial 4: /model/ttyS3 does not take what is sent"))
        << text;
    EXPECT_EQ(text.find("serial 4:"), text.rfind("serial 4:")) << text;
}

}  // namespace
