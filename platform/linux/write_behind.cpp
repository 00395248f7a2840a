#include "platform/linux/write_behind.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/linux/linux_serial_port.h"

namespace platform {
namespace linux_serial {

namespace {

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

WriteBehind::WriteBehind(SerialSys& sys) : sys_(sys) {
    // Every signal stays with the program's own thread (the abort key, the
    // paths that put the lines back): the thread starts with all blocked.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that the thread cannot test its wait condition, miss the change
        // and then sleep through the notify.
        stopping_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

int WriteBehind::add(int fd) {
    int id = queue_count_.load();
    if (id >= kWriterQueues) return -1;
    queues_[id] = std::make_unique<Queue>();
    queues_[id]->fd = fd;
    queue_count_.store(id + 1);  // the thread sees the queue whole
    return id;
}

bool WriteBehind::push(int id, u8 byte, long long next_from_us, long long next_until_us) {
    Queue& q = *queues_[id];
    unsigned tail = q.tail.load(std::memory_order_relaxed);
    if (tail - q.head.load() >= static_cast<unsigned>(kBehindQueueBytes) || q.error.load() != 0)
        return false;
    q.ring[tail % kBehindQueueBytes] = byte;
    next_from_.store(next_from_us, std::memory_order_relaxed);
    next_until_.store(next_until_us, std::memory_order_relaxed);
    q.tail.store(tail + 1);
    // Sequentially consistent with the thread's sleeping_ and its look at
    // the tails: either it sees this byte or this push sees it asleep.
    if (sleeping_.load()) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_one();
    }
    return true;
}

int WriteBehind::queued(int id) const {
    // A failed or dropped queue's bytes are forgotten.
    const Queue& q = *queues_[id];
    if (q.error.load() != 0) return 0;
    return static_cast<int>(q.tail.load() - q.head.load());
}

int WriteBehind::error(int id) const { return queues_[id]->error.load(); }

bool WriteBehind::drain(int id, long long stall_us) {
    // Rare (a line setting, the end of a port): looks every few microseconds.
    Queue& q = *queues_[id];
    auto done = [&] { return queued(id) == 0 || q.error.load() != 0; };
    int before = queued(id);
    auto since = std::chrono::steady_clock::now();
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        int now = queued(id);
        if (now < before) {
            before = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= std::chrono::microseconds(stall_us)) {
            return done();
        }
    }
    return true;
}

void WriteBehind::drop(int id) {
    // The thread forgets the bytes (write_some); a write in flight
    // finishes and is then forgotten.
    Queue& q = *queues_[id];
    int none = 0;
    q.error.compare_exchange_strong(none, ECANCELED);
}

bool WriteBehind::any_work(long long now_us, bool* refused) const {
    int n = queue_count_.load();
    bool work = false;
    for (int i = 0; i < n; ++i) {
        const Queue& q = *queues_[i];
        if (q.tail.load() == q.head.load()) continue;
        if (q.full_until > now_us && q.error.load() == 0) {
            if (refused) *refused = true;
        } else {
            work = true;
        }
    }
    return work;
}

// One call for everything the queue holds.
bool WriteBehind::write_some(Queue& q, long long now_us) {
    unsigned head = q.head.load(std::memory_order_relaxed);
    unsigned tail = q.tail.load();
    if (head == tail) return false;
    if (q.error.load() != 0) {
        q.head.store(tail);  // dropped or failed: forgotten
        return true;
    }
    if (q.full_until > now_us) return false;
    u8 buf[kBehindQueueBytes];
    size_t n = tail - head;
    for (size_t i = 0; i < n; ++i) buf[i] = q.ring[(head + i) % kBehindQueueBytes];
    ssize_t r;
    long long start_ns = sys_.monotonic_ns();
    do {
        r = sys_.write(q.fd, buf, n);
    } while (r < 0 && errno == EINTR);
    int error = r < 0 ? errno : 0;
    load_.took(sys_.monotonic_ns() - start_ns);
    if (load_.window_full()) window_ns_.store(load_.median_ns());
    if (r > 0) {
        q.head.store(head + static_cast<unsigned>(r));
        if (static_cast<size_t>(r) < n) q.full_until = sys_.monotonic_us() + kFullRetryUs;
    } else if (r == 0 || error == EAGAIN) {
        q.full_until = sys_.monotonic_us() + kFullRetryUs;
    } else {
        int none = 0;
        q.error.compare_exchange_strong(none, error);
        q.head.store(tail);
    }
    return true;
}

void WriteBehind::idle(long long now_us) {
    long long from = next_from_.load(std::memory_order_relaxed);
    long long until = next_until_.load(std::memory_order_relaxed);
    if (now_us <= until + kWriterSpinUs && now_us >= from - kWriterWakeMarginUs) {
        cpu_relax();  // a push is likely soon: no sleep
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping_.store(true);
    bool refused = false;
    auto woken = [&] { return stopping_.load() || any_work(sys_.monotonic_us(), &refused); };
    if (now_us < from - kWriterWakeMarginUs) {
        auto at = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(from - kWriterWakeMarginUs - now_us);
        wake_.wait_until(lock, at, woken);
    } else if (!woken()) {
        if (refused)  // a refusing driver is asked again shortly
            wake_.wait_for(lock, std::chrono::microseconds(kFullRetryUs), woken);
        else  // nothing expected: until a push
            wake_.wait(lock, woken);
    }
    sleeping_.store(false);
}

void WriteBehind::run() {
    // Timed sleeps end on time (the owner's PreciseTimers are its own).
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    pthread_setname_np(pthread_self(), kWriterThreadName);
    long long last_write_us = 0;
    for (;;) {
        long long now = sys_.monotonic_us();
        bool wrote = false;
        int n = queue_count_.load();
        for (int i = 0; i < n; ++i) {
            size_t k = (next_ + static_cast<size_t>(i)) % static_cast<size_t>(n);
            if (write_some(*queues_[k], now)) {
                next_ = k + 1;
                wrote = true;
            }
        }
        if (wrote) {
            last_write_us = now;
            continue;
        }
        if (stopping_.load()) return;
        if (now <= last_write_us + kWriterSpinUs) {
            cpu_relax();
            continue;
        }
        idle(now);
    }
}

long long WriteBehind::take_window() { return window_ns_.exchange(-1); }

void WriteLoad::took(long long ns) {
    if (count_ < kLoadSampleWrites) samples_[count_++] = ns;
}

bool WriteLoad::window_full() {
    if (count_ < kLoadSampleWrites) return false;
    std::nth_element(samples_, samples_ + kLoadSampleWrites / 2, samples_ + kLoadSampleWrites);
    median_ns_ = samples_[kLoadSampleWrites / 2];
    count_ = 0;
    return true;
}

long long WriteChoice::median_ns() const {
    if (count_ < kLoadWindows) return -1;
    long long sorted[kLoadWindows];
    std::copy(windows_, windows_ + kLoadWindows, sorted);
    std::sort(sorted, sorted + kLoadWindows);
    return sorted[kLoadWindows / 2];
}

bool WriteChoice::window(long long median_ns, int ports, u32 baud) {
    windows_[count_ % kLoadWindows] = median_ns;
    ++count_;
    long long ns = this->median_ns();
    if (ns < 0) return behind_;
    // 10 bits a byte: each port writes baud / 10 bytes a second.
    double share = static_cast<double>(ports) * (baud / 10.0) * static_cast<double>(ns) / 1e9;
    if (!behind_ && share > kWriteLoadLimit) behind_ = true;
    if (behind_ && share < kWriteLoadBackLimit) behind_ = false;
    return behind_;
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

namespace {

// One writer per kPortsPerWriter ports, however many cores.
int writers_wanted(int ports) { return (std::max(0, ports) + kPortsPerWriter - 1) / kPortsPerWriter; }

}  // namespace

int writer_threads(int ports, int cores) {
    return std::min(writers_wanted(ports), std::max(0, cores - 1));
}

WriteBehinds::WriteBehinds(SerialSys& sys, const std::vector<LinuxSerialPort*>& ports,
                           WriteBehindUse use, int cores)
    : sys_(sys), ports_(ports), writers_(writer_threads(static_cast<int>(ports.size()), cores)) {
    if (use == WriteBehindUse::Always) {
        writers_ = std::max(1, writers_);
        hand_over();
    } else if (use == WriteBehindUse::WhenLoaded && ports_.size() >= kWriteBehindPorts &&
               writers_ >= std::min(2, writers_wanted(static_cast<int>(ports_.size())))) {
        // A set that wants two writers or more hands over only with two: one
        // writer alone writes no faster than the loop, and each byte then
        // also waits for the hand-over (16 ports at 230400 on 2 cores: 1.67
        // times the wire's time against the loop's 1.29 at a 3 us write).
        weighing_ = true;
        for (LinuxSerialPort* p : ports_) p->weigh_writes_for(*this);
    }
}

void WriteBehinds::direct_write_took(long long ns, u32 baud) {
    if (behind_ || !weighing_) return;
    load_.took(ns);
    if (load_.window_full()) window(load_.median_ns(), baud);
}

void WriteBehinds::pushed(u32 baud) {
    if (!weighing_ || ++pushes_ < kLoadSampleWrites) return;
    pushes_ = 0;
    // The threads' windows, as they complete them.
    for (auto& t : threads_) {
        long long ns = t->take_window();
        if (ns >= 0 && behind_) window(ns, baud);
    }
}

void WriteBehinds::window(long long median_ns, u32 baud) {
    bool behind = choice_.window(median_ns, static_cast<int>(ports_.size()), baud);
    if (behind && !behind_) hand_over();
    if (!behind && behind_) take_back();
}

void WriteBehinds::hand_over() {
    if (ports_.empty() || behind_) return;
    if (threads_.empty()) {
        for (int i = 0; i < writers_; ++i) threads_.push_back(std::make_unique<WriteBehind>(sys_));
    }
    // What the threads weighed before this hand-over is not of its calls.
    for (auto& t : threads_) t->take_window();
    size_t n = threads_.size();
    for (size_t k = 0; k < ports_.size(); ++k) ports_[k]->use_write_behind(*threads_[k % n]);
    behind_ = true;
    ++switches_;
}

// Each port's queue goes out first, so that its bytes keep their order.
void WriteBehinds::take_back() {
    for (LinuxSerialPort* p : ports_) p->write_directly();
    behind_ = false;
    ++switches_;
}

const WriteBehind* WriteBehinds::for_port(int k) const {
    if (!behind_ || k < 0) return nullptr;
    return threads_[static_cast<size_t>(k) % threads_.size()].get();
}

}  // namespace linux_serial
}  // namespace platform
