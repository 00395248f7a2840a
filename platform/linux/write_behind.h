// Threads that hand the bytes of many ports to their drivers.
//
// With many ports the program's loop, not the lines, may set the pace: it
// visits every port for every byte, and a write call costs microseconds,
// so 16 ports at 230400 baud need more than the 43 us a byte lasts once a
// call costs more than about 2.7 us. With a write-behind thread per
// kPortsPerWriter ports, the loop only queues a byte (no system call) and
// goes on to the next port; the thread writes each queue with one call, on
// another core, usually within microseconds, and two bytes at once when
// both are waiting. The hand-over costs each byte some microseconds of
// wait, so a set hands its writes over only when its own calls weigh too
// much (WriteBehinds).
//
// Only the thread that owns the ports pushes; only the queue's thread
// writes it to its device. A queue is a ring with one writer at each end
// (no lock, no condition variable on the way of a byte), and its bytes
// leave in the order they were pushed. The thread looks for work without
// sleeping while a message is in flight (until kWriterSpinUs after its
// last write or the latest push a push said was likely); otherwise it
// sleeps until shortly before the next push is likely, or until a push
// wakes it, so a long wait costs nothing. The threads block every signal:
// the abort key and the paths that put the lines back keep running on the
// program's thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/serial_sys.h"
#include "platform/types.h"

namespace platform {
namespace linux_serial {

class LinuxSerialPort;

// A port set of this many ports or more may write behind: with one port
// the hand-over would only add to the wait before each byte.
constexpr int kWriteBehindPorts = 2;
constexpr int kPortsPerWriter = 4;
// The cores this process may run on (its affinity mask), at least 1.
int usable_cores();
// The writer threads of a set of `ports` on `cores` cores: one per
// kPortsPerWriter ports, but no more than the cores beside the loop's own.
// A writer looks without sleeping while a message is in flight, and more
// such threads than cores take the cores from one another (on 2 cores, 4
// writers and the loop ran 16 ports at 230400 at about 40 times the wire's
// time, the loop alone at 1.3). A set that wants two or more hands over
// only when it has two (WriteBehinds).
int writer_threads(int ports, int cores);

// The queues one thread can hold.
constexpr int kWriterQueues = 16;
// Bytes a queue holds: a record and its framing, and then some.
constexpr int kBehindQueueBytes = 512;
// A timed sleep ends this long before the moment a push is expected.
constexpr long long kWriterWakeMarginUs = 30;
// A thread looks again without sleeping for this long after its last
// write or the latest push expected, whichever is later: while a message
// is in flight (a push every pair of bytes) it does not sleep at all.
constexpr long long kWriterSpinUs = 200;
// A driver that refused a byte (its queue is full) is asked again this often.
constexpr int kFullRetryUs = 1000;
// The threads' name, as `ps -L` and `top -H` show it.
constexpr char kWriterThreadName[] = "dwl-write";
// The write calls whose cost is weighed at a time, a window (their
// median: a call the scheduler interrupted does not count).
constexpr int kLoadSampleWrites = 64;
// The choice between the loop's own writes and the threads is made on the
// median of the last kLoadWindows windows, so that one window that ran
// long (a busy machine) decides nothing, and it is made again after every
// window, either way.
constexpr int kLoadWindows = 3;
// The share of a core that the write calls would take at the line's rate
// (per call, as the loop would make them), from which the threads write:
// below it the loop keeps up on its own and a hand-over only adds to each
// byte's wait; above it the loop cannot keep up (the crossover measured on
// a quiet machine, docs/performance.md). Less than a whole core: the
// loop's other calls (its looks, the reads) take the rest, and on the
// model it falls behind between 0.8 and 0.9. Below the second limit the
// loop writes again; the two lie apart, so that calls near one do not
// switch back and forth.
constexpr double kWriteLoadLimit = 0.85;
constexpr double kWriteLoadBackLimit = 0.65;

// What write calls cost, weighed in windows of kLoadSampleWrites calls.
class WriteLoad {
public:
    // A write call took ns.
    void took(long long ns);
    // True once a window's calls have been weighed, median_ns() then its
    // median; the samples start again.
    bool window_full();
    long long median_ns() const { return median_ns_; }  // of the last window, or -1

private:
    long long samples_[kLoadSampleWrites] = {};
    int count_ = 0;
    long long median_ns_ = -1;
};

// The choice of a set of ports: whether they write behind, from the
// medians of its windows.
class WriteChoice {
public:
    // A window's median call; returns whether the set writes behind now.
    bool window(long long median_ns, int ports, u32 baud);
    bool behind() const { return behind_; }
    // The median of the last kLoadWindows windows, or -1 before as many.
    long long median_ns() const;

private:
    long long windows_[kLoadWindows] = {};
    int count_ = 0;
    bool behind_ = false;
};

class WriteBehind {
public:
    explicit WriteBehind(SerialSys& sys);
    // Stops the thread; what is still queued is dropped (drain first).
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // A queue for device fd, empty; its id (at most kWriterQueues).
    int add(int fd);
    // Queues a byte; false when the queue is full or has failed. The next
    // push for this queue is likely between next_from_us and next_until_us
    // (monotonic_us of the SerialSys).
    bool push(int id, u8 byte, long long next_from_us, long long next_until_us);
    // Bytes pushed and not yet taken by the driver.
    int queued(int id) const;
    // The error of a write that failed for good (errno), or 0.
    int error(int id) const;
    // Returns once the queue is empty or has failed (true), or when it has
    // not gone down for stall_us (false: the device has stopped taking bytes).
    bool drain(int id, long long stall_us);
    // Forgets what is queued and pushes nothing more (a lost device).
    void drop(int id);
    // The median of this thread's write calls over the window it last
    // completed, once (-1 when none completed since the last ask).
    long long take_window();

private:
    // One queue is a ring with one writer at each end: the owner pushes at
    // the tail, the thread takes from the head once the driver has the
    // bytes. Neither takes a lock.
    struct Queue {
        int fd = -1;
        u8 ring[kBehindQueueBytes] = {};
        std::atomic<unsigned> tail{0};  // bytes pushed (the owner's)
        std::atomic<unsigned> head{0};  // bytes the driver took (the thread's)
        std::atomic<int> error{0};
        long long full_until = 0;  // refused: not asked again before (the thread's)
    };

    void run();
    // Writes what one queue holds with one call; true when it held any.
    bool write_some(Queue& q, long long now_us);
    // Some queue holds bytes that can be written now; *refused is set when
    // one holds bytes its driver refused a moment ago.
    bool any_work(long long now_us, bool* refused = nullptr) const;
    // With nothing to write: looks again without sleeping while a push
    // is likely soon, else sleeps until one is (or one wakes it).
    void idle(long long now_us);

    SerialSys& sys_;
    std::unique_ptr<Queue> queues_[kWriterQueues];
    std::atomic<int> queue_count_{0};  // queues_[0 .. count) are in use
    size_t next_ = 0;                  // the queue to look at first (the thread's)
    // The next push, likely: the earliest from and the latest until of the
    // last pushes (any queue's), for the thread's sleep.
    std::atomic<long long> next_from_{0}, next_until_{0};
    // Cold path only: the thread sleeps on wake_ with sleeping_ set, and a
    // push that finds it set wakes it.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> sleeping_{false};
    WriteLoad load_;                        // of this thread's calls (the thread's)
    std::atomic<long long> window_ns_{-1};  // a window's median not yet taken
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// When a port set writes behind.
enum class WriteBehindUse {
    WhenLoaded,  // the program's: while the write calls weigh too much (WriteChoice)
    Always,      // from the start
    Never,       // the loop writes every byte itself
};

// The write-behind threads of a set of ports. With WhenLoaded the ports
// write for themselves and weigh their calls here; once the load is too
// heavy for the loop (which serves every port), every port of the set is
// handed its thread, whose calls are weighed in turn; once they are light
// again, the ports write for themselves again. There is one thread per
// kPortsPerWriter ports, dealt round (port k to thread k mod n): the loop
// serves neighbouring ports one after the other, so their bytes go to
// threads that can write them at the same time.
class WriteBehinds {
public:
    // The set outlives its ports (they keep pointers to it and to its
    // threads); it reaches them only from their own writes.
    // `cores`: those the program may run on (usable_cores()); Always gets
    // one writer even on one core.
    WriteBehinds(SerialSys& sys, const std::vector<LinuxSerialPort*>& ports,
                 WriteBehindUse use = WriteBehindUse::WhenLoaded, int cores = usable_cores());
    // A port of the set wrote one byte itself at `baud`, the call taking ns.
    void direct_write_took(long long ns, u32 baud);
    // A port of the set queued a byte behind at `baud`.
    void pushed(u32 baud);
    // Port k's thread, or nullptr while the set has none.
    const WriteBehind* for_port(int k) const;
    // The ports have written behind at some time of the run.
    bool handed_over() const { return !threads_.empty(); }
    bool behind() const { return behind_; }  // they do now
    int switches() const { return switches_; }  // hand-overs and returns so far
    const WriteChoice& choice() const { return choice_; }

private:
    void hand_over();
    void take_back();
    void window(long long median_ns, u32 baud);

    SerialSys& sys_;
    std::vector<LinuxSerialPort*> ports_;
    bool weighing_ = false;  // WhenLoaded: the choice follows the windows
    WriteLoad load_;         // of the ports' own calls
    WriteChoice choice_;
    bool behind_ = false;
    int switches_ = 0;
    int writers_ = 0;  // the threads a hand-over makes (writer_threads)
    int pushes_ = 0;   // since the threads' windows were last asked for
    std::vector<std::unique_ptr<WriteBehind>> threads_;
};

}  // namespace linux_serial
}  // namespace platform
