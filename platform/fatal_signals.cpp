// The one handler of the fatal signals and its table of restorers.
#include "platform/fatal_signals.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<Restorer> g_restorers[kMaxRestorers];
std::atomic<int> g_restorer_count{0};
std::atomic<void (*)()> g_interrupt_hook{nullptr};
// Set once the restorers have run: the handler that takes the signal after
// them may end the program with another fatal signal (a sanitizer's report
// ends in abort()), and everything is back already.
std::atomic<bool> g_restored{false};
std::atomic<int> g_caught{0};
// What each signal did before the handler took it.
struct sigaction g_before[kFatalSignalCount];

bool synchronous_fault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
}

int index_of(int sig) {
    for (int i = 0; i < kFatalSignalCount; ++i)
        if (kFatalSignals[i] == sig) return i;
    return -1;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    if (sig == SIGINT) {
        if (void (*hook)() = g_interrupt_hook.load()) {
            hook();
            return;
        }
    }
    if (!g_restored.exchange(true)) {
        g_caught.store(sig);
        for (int i = g_restorer_count.load() - 1; i >= 0; --i)
            if (Restorer r = g_restorers[i].load()) r();
    }
    // The program ends as it would have without this handler: with what
    // the signal did before, once this handler returns. A fault the
    // processor raised happens again on return, with its own details for
    // an earlier handler; any other signal is raised again.
    int i = index_of(sig);
    if (i >= 0) sigaction(sig, &g_before[i], nullptr);
    if (!(synchronous_fault(sig) && info && info->si_code > 0)) raise(sig);
}

bool handler_holds(int sig) {
    struct sigaction now = {};
    return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) &&
           now.sa_sigaction == &on_fatal_signal;
}

// The handler takes a signal while something is registered for it; a
// signal that was ignored only for the interrupt hook. It lets go of one
// it no longer needs, unless something else has taken it since.
void take_or_release(int i) {
    int sig = kFatalSignals[i];
    bool hooked = sig == SIGINT && g_interrupt_hook.load() != nullptr;
    bool holds = handler_holds(sig);
    struct sigaction before = {};
    if (holds)
        before = g_before[i];
    else if (sigaction(sig, nullptr, &before) != 0)
        return;
    bool ignored = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN;
    bool wanted = hooked || (g_restorer_count.load() > 0 && !ignored);
    if (wanted && !holds) {
        g_before[i] = before;
        struct sigaction sa = {};
        sa.sa_sigaction = &on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        for (int other : kFatalSignals) sigaddset(&sa.sa_mask, other);
        // A read or a wait that Ctrl-C interrupts goes on; the run's waits
        // notice the abort flag themselves.
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(sig, &sa, nullptr);
    } else if (!wanted && holds) {
        sigaction(sig, &g_before[i], nullptr);
    }
}

void take_or_release_all() {
    for (int i = 0; i < kFatalSignalCount; ++i) take_or_release(i);
}

}  // namespace

bool add_fatal_restorer(Restorer restorer) {
    int n = g_restorer_count.load();
    for (int i = 0; i < n; ++i)
        if (g_restorers[i].load() == restorer) return true;
    if (n == kMaxRestorers) return false;
    g_restorers[n].store(restorer);
    g_restorer_count.store(n + 1);
    take_or_release_all();
    return true;
}

void remove_fatal_restorer(Restorer restorer) {
    int n = g_restorer_count.load();
    int at = 0;
    while (at < n && g_restorers[at].load() != restorer) ++at;
    if (at == n) return;
    for (int i = at; i + 1 < n; ++i) g_restorers[i].store(g_restorers[i + 1].load());
    g_restorer_count.store(n - 1);
    g_restorers[n - 1].store(nullptr);
    take_or_release_all();
}

int fatal_signal_caught() { return g_caught.load(); }

const char* fatal_signal_name(int sig) {
    static const char* const kNames[] = {"SIGHUP", "SIGINT",  "SIGQUIT", "SIGILL",
                                         "SIGABRT", "SIGBUS", "SIGFPE",  "SIGSEGV",
                                         "SIGPIPE", "SIGTERM", "SIGXCPU", "SIGXFSZ"};
    static_assert(sizeof kNames / sizeof kNames[0] == kFatalSignalCount, "a name per signal");
    int i = index_of(sig);
    return i >= 0 ? kNames[i] : "a signal";
}

void set_interrupt_hook(void (*hook)()) {
    g_interrupt_hook.store(hook);
    take_or_release(index_of(SIGINT));
}

}  // namespace platform
