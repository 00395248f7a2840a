// The abort key's ways into the platform: the Esc watch on the keyboard,
// the break hook on Ctrl-C (SIGINT), the keyboard's interactive test.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Drives the abort hooks through the platform's own calls and judges them from outside: by a
// counter that a real SIGINT raises, by the process's signal disposition, and by the pointer a
// fake keyboard was handed. The break hook tests share the counter and the process-wide SIGINT
// disposition, so their fixture resets both around each test. The keyboard tests swap in a whole
// platform for a scope instead and get the former one back when it ends.
std::atomic<int> g_calls{0};
void count_call() { ++g_calls; }
void other_hook() {}
void other_handler(int) {}

struct FakeKeyboard : platform::Keyboard {
    explicit FakeKeyboard(bool can_press = true) : can_press_(can_press) {}
    bool key_pressed() override { return false; }
    // Only stores the pointer and never calls it, so a test sees just which hook was handed over
    // last, null included.
    void set_escape_hook(void (*h)()) override { hook = h; }
    bool interactive() override { return can_press_; }
    void (*hook)() = nullptr;
    bool can_press_;
};

// Installs a platform with just this keyboard (or none) for the scope.
class WithKeyboard {
public:
    explicit WithKeyboard(platform::Keyboard* k) {
        platform::Platform p;
        p.keyboard = k;
        // install() hands back the platform it replaces; the destructor needs it to undo the swap.
        old_ = platform::install(p);
    }
    ~WithKeyboard() { platform::install(old_); }

private:
    platform::Platform old_;
};

// What SIGINT does now.
void (*sigint_handler())(int) {
    // With a null new action sigaction only reports, so looking does not disturb the disposition
    // under test.
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
}

class BreakHook : public ::testing::Test {
protected:
    void SetUp() override { g_calls = 0; }
    void TearDown() override {
        // Clearing can bring back a handler that a test had put in before the hook, so the default
        // is set after it.
        platform::clear_break_hook();
        signal(SIGINT, SIG_DFL);
    }
};

TEST_F(BreakHook, TheSignalCallsTheHookAndTheProgramGoesOn) {
    platform::set_break_hook(&count_call);
    raise(SIGINT);
    // The second signal shows that the hook is still in place after it has run once.
    raise(SIGINT);
    EXPECT_EQ(g_calls.load(), 2);
}

// Whether thread tid is blocked in read(2) on fd: the kernel's view of the
// thread, /proc/self/task/TID/syscall ("0 0x3 ..." on x86-64), so that the
// signal is sent once the read is surely under way.
bool blocked_in_read(pid_t tid, int fd) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string first_arg;
    if (!(in >> number >> first_arg)) return false;
    return number == SYS_read && std::stol(first_arg, nullptr, 16) == fd;
}

// A read that the signal interrupts goes on and gets its byte.
TEST_F(BreakHook, AnInterruptedReadIsRestarted) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    platform::set_break_hook(&count_call);
    pthread_t reader = pthread_self();
    const pid_t reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> seen_blocked{false};
    std::thread breaker([&] {
        // At most 5 s for the read to start (a time limit, not a pace).
        for (int i = 0; i < 5000 && !seen_blocked; ++i) {
            seen_blocked = blocked_in_read(reader_tid, fds[0]);
            if (!seen_blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pthread_kill(reader, SIGINT);
        // The hook has run once the handler has: the read was interrupted.
        for (int i = 0; i < 5000 && g_calls.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(write(fds[1], "k", 1), 1);
    });
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    int error = errno;
    breaker.join();
    EXPECT_TRUE(seen_blocked.load()) << "the read was never seen blocked";
    EXPECT_EQ(n, 1) << "read ended with errno " << error;
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(g_calls.load(), 1);
    close(fds[0]);
    close(fds[1]);
}

// Cleared, the signal does what it did before, also when the hook was set
// twice.
TEST_F(BreakHook, ClearedThePreviousDispositionIsBack) {
    struct Case {
        const char* name;
        void (*before)(int);
    } cases[] = {{"default", SIG_DFL}, {"ignored", SIG_IGN}, {"a handler", &other_handler}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signal(SIGINT, c.before);
        platform::set_break_hook(&count_call);
        EXPECT_NE(sigint_handler(), c.before);
        // The second set finds the hook's own handler in place. Were that remembered as the
        // previous one, clearing would leave it there.
        platform::set_break_hook(&count_call);
        platform::clear_break_hook();
        EXPECT_EQ(sigint_handler(), c.before);
    }
}

TEST_F(BreakHook, AHandlerPutInAfterItStaysWhenCleared) {
    platform::set_break_hook(&count_call);
    signal(SIGINT, &other_handler);
    platform::clear_break_hook();
    EXPECT_EQ(sigint_handler(), &other_handler);
}

TEST(EscapeHook, SetOnTheCurrentKeyboardAndStoppedOnTheOneThatHasIt) {
    FakeKeyboard first, second;
    {
        WithKeyboard installed(&first);
        EXPECT_EQ(platform::set_escape_hook(&count_call), nullptr);
        EXPECT_EQ(first.hook, &count_call);
        EXPECT_EQ(platform::set_escape_hook(&other_hook), &count_call);  // the one before
        EXPECT_EQ(first.hook, &other_hook);
    }
    WithKeyboard installed(&second);
    // The first keyboard is no longer installed but still holds the hook, so stopping has to reach
    // it and not the current one.
    EXPECT_EQ(platform::set_escape_hook(nullptr), &other_hook);
    EXPECT_EQ(first.hook, nullptr);
    EXPECT_EQ(second.hook, nullptr);
}

TEST(EscapeHook, WithoutAKeyboardNothingIsWatched) {
    WithKeyboard installed(nullptr);
    EXPECT_EQ(platform::set_escape_hook(&count_call), nullptr);
    // Null again: the hook refused above was not remembered as set.
    EXPECT_EQ(platform::set_escape_hook(nullptr), nullptr);
}

TEST(KeyboardInteractive, OnlyAKeyboardSomebodyCanPressIs) {
    FakeKeyboard pressable(true), scripted_out(false);
    struct Case {
        const char* name;
        platform::Keyboard* keyboard;
        bool interactive;
    } cases[] = {{"none", nullptr, false},
                 {"interactive", &pressable, true},
                 {"not interactive", &scripted_out, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithKeyboard installed(c.keyboard);
        EXPECT_EQ(platform::keyboard_interactive(), c.interactive);
    }
}

}  // namespace
