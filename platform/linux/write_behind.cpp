#include "platform/linux/write_behind.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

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
        stopping_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

int WriteBehind::add(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto q = std::make_unique<Queue>();
    q->fd = fd;
    queues_.push_back(std::move(q));
    return static_cast<int>(queues_.size()) - 1;
}

bool WriteBehind::push(int id, u8 byte, long long next_from_us, long long next_until_us) {
    Queue& q = *queues_[static_cast<size_t>(id)];
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (q.count.load() >= kBehindQueueBytes || q.error.load() != 0) return false;
        q.next_from = next_from_us;
        q.next_until = next_until_us;
        q.bytes.push_back(byte);
        q.count.fetch_add(1);
        pushed_.fetch_add(1);
        wake = sleeping_;
    }
    if (wake) wake_.notify_one();
    return true;
}

int WriteBehind::queued(int id) const { return queues_[static_cast<size_t>(id)]->count.load(); }

int WriteBehind::error(int id) const { return queues_[static_cast<size_t>(id)]->error.load(); }

bool WriteBehind::drain(int id, long long stall_us) {
    Queue& q = *queues_[static_cast<size_t>(id)];
    std::unique_lock<std::mutex> lock(mutex_);
    auto done = [&] { return q.count.load() == 0 || q.error.load() != 0; };
    for (int before = q.count.load(); !done(); before = q.count.load()) {
        drained_.wait_for(lock, std::chrono::microseconds(stall_us), done);
        if (!done() && q.count.load() >= before) return false;
    }
    return true;
}

void WriteBehind::drop(int id) {
    Queue& q = *queues_[static_cast<size_t>(id)];
    std::unique_lock<std::mutex> lock(mutex_);
    if (q.error.load() == 0) q.error.store(ECANCELED);
    // A write in flight finishes and is then forgotten (write_some).
    q.count.fetch_sub(static_cast<int>(q.bytes.size()));
    q.bytes.clear();
}

WriteBehind::Queue* WriteBehind::next_work(long long now_us) {
    for (size_t i = 0; i < queues_.size(); ++i) {
        size_t k = (next_ + i) % queues_.size();
        Queue& q = *queues_[k];
        if (q.bytes.empty() || q.in_flight || q.full_until > now_us) continue;
        next_ = k + 1;
        return &q;
    }
    return nullptr;
}

bool WriteBehind::any_work() const {
    for (const auto& q : queues_)
        if (!q->bytes.empty()) return true;
    return false;
}

// One call for everything the queue holds; the lock is not held during it,
// so that the owner pushes to this and the other queues meanwhile.
void WriteBehind::write_some(Queue& q, std::unique_lock<std::mutex>& lock) {
    u8 buf[kBehindQueueBytes];
    size_t n = 0;
    for (u8 b : q.bytes) buf[n++] = b;
    q.in_flight = true;
    lock.unlock();
    ssize_t r;
    long long start_ns = sys_.monotonic_ns();
    do {
        r = sys_.write(q.fd, buf, n);
    } while (r < 0 && errno == EINTR);
    int error = r < 0 ? errno : 0;
    long long took_ns = sys_.monotonic_ns() - start_ns;
    long long now = sys_.monotonic_us();
    lock.lock();
    load_.took(took_ns);
    if (load_.window_full()) window_ns_.store(load_.median_ns());
    q.in_flight = false;
    if (q.error.load() != 0) {
        // Dropped while the bytes were on their way: nothing more is counted.
    } else if (r > 0) {
        q.bytes.erase(q.bytes.begin(), q.bytes.begin() + r);
        q.count.fetch_sub(static_cast<int>(r));
        if (static_cast<size_t>(r) < n) q.full_until = now + kFullRetryUs;
    } else if (r == 0 || error == EAGAIN) {
        q.full_until = now + kFullRetryUs;
    } else {
        q.error.store(error);
        q.count.fetch_sub(static_cast<int>(q.bytes.size()));
        q.bytes.clear();
    }
    drained_.notify_all();  // a drain sees the queue go down
}

void WriteBehind::wait_for_push(std::unique_lock<std::mutex>& lock) {
    long long now = sys_.monotonic_us();
    long long from = LLONG_MAX, until = LLONG_MIN;
    for (const auto& q : queues_) {
        if (q->next_until < now) continue;
        from = std::min(from, q->next_from);
        until = std::max(until, q->next_until);
    }
    auto woken = [&] { return stopping_.load() || any_work(); };
    sleeping_ = true;
    if (until < now) {
        wake_.wait(lock, woken);  // nothing expected: until a push
    } else if (from - kWriterWakeMarginUs > now) {
        auto at = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(from - kWriterWakeMarginUs - now);
        wake_.wait_until(lock, at, woken);
    } else {
        // A push is due: look for it without sleeping while it is. The
        // steady clock bounds the look even if the SerialSys clock stands.
        sleeping_ = false;
        int seen = pushed_.load();
        lock.unlock();
        auto cap = std::chrono::steady_clock::now() + std::chrono::microseconds(until - now);
        while (pushed_.load() == seen && !stopping_.load() && sys_.monotonic_us() <= until &&
               std::chrono::steady_clock::now() < cap)
            cpu_relax();
        lock.lock();
    }
    sleeping_ = false;
}

void WriteBehind::run() {
    // Timed sleeps end on time (the owner's PreciseTimers are its own).
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    pthread_setname_np(pthread_self(), kWriterThreadName);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (Queue* q = next_work(sys_.monotonic_us())) {
            write_some(*q, lock);
            continue;
        }
        if (stopping_.load()) return;
        if (any_work()) {
            // Only refusing drivers: ask them again shortly.
            wake_.wait_for(lock, std::chrono::microseconds(kFullRetryUs));
            continue;
        }
        wait_for_push(lock);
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

WriteBehinds::WriteBehinds(SerialSys& sys, const std::vector<LinuxSerialPort*>& ports,
                           WriteBehindUse use)
    : sys_(sys), ports_(ports) {
    if (use == WriteBehindUse::Always) {
        hand_over();
    } else if (use == WriteBehindUse::WhenLoaded && ports_.size() >= kWriteBehindPorts) {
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
        size_t n = (ports_.size() + kPortsPerWriter - 1) / kPortsPerWriter;
        for (size_t i = 0; i < n; ++i) threads_.push_back(std::make_unique<WriteBehind>(sys_));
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
