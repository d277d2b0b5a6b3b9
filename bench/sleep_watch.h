#pragma once

// Says where a thread slept during a stall. When the watched thread has gone kSampleAfterMs
// without a tick, a watcher thread samples its scheduler state, kernel wait channel and system
// call; once a stall has lasted kBacktraceAfterMs and the thread is asleep, the watcher asks it for
// its own backtrace, which a signal handler writes on standard error when the thread next runs.
// The backtrace's addresses in the benchmark itself read back with
// `addr2line -f -C -e build/release/bench/NAME_bench OFFSET`, OFFSET the hexadecimal number
// after the "+" in the benchmark's lines.
#include "proc_file.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace pv::bench {

class SleepWatch {
public:
    // Made on the thread it watches. Its /proc files are opened here: a run may use every
    // descriptor the process may have.
    SleepWatch()
        : tid_(static_cast<int>(::gettid()))
        , stat_(TaskFile("stat"))
        , wchan_(TaskFile("wchan"))
        , syscall_(TaskFile("syscall")) {
        // backtrace loads its unwinder on first use, which a signal handler must not do.
        void* frames[4];
        backtrace(frames, 4);
        struct sigaction action {};
        action.sa_handler = &WriteBacktrace;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR2, &action, nullptr);
    }
    ~SleepWatch() { Stop(); }
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    // Watches only between Start and Stop, while a meter measures, so that what the program
    // does after (such as joining its threads at the end) is not reported.
    void Start() {
        Stop();
        lastTickNs_.store(NowNs());
        done_.store(false);
        watcher_ = std::thread([this] { Watch(); });
    }
    void Stop() {
        done_.store(true);
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }

    // Called at every tick of the watched thread; for a gap of more than 25 ms, prints what the
    // samples taken during it saw, as "state wait-channel [system-call-number first-argument]".
    void Tick(long long gapMs) {
        lastTickNs_.store(NowNs());
        std::map<std::string, int> seen;
        {
            const std::lock_guard hold(mutex_);
            seen.swap(samples_);
        }
        if (gapMs <= 25 || seen.empty()) {
            return;
        }
        std::string text;
        for (const auto& [what, count] : seen) {
            text += what + " x" + std::to_string(count) + "; ";
        }
        std::fprintf(stderr, "  samples of the UI thread in that gap: %s\n", text.c_str());
    }

private:
    // Samples begin once a gap is this long; a 10 ms timer is then overdue.
    static constexpr long long kSampleAfterMs = 40;
    static constexpr long long kBacktraceAfterMs = 120;

    static long long NowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static void WriteBacktrace(int) {
        void* frames[64];
        const int count = backtrace(frames, 64);
        constexpr char kHead[] =
            "  backtrace of the UI thread, asleep in the stall reported next:\n";
        if (::write(STDERR_FILENO, kHead, sizeof kHead - 1) > 0) {
            backtrace_symbols_fd(frames, count, STDERR_FILENO);
        }
    }

    std::string TaskFile(const char* name) const {
        return "/proc/self/task/" + std::to_string(tid_) + "/" + name;
    }

    // "R" when running or ready; otherwise the state, the wait channel and the system call's
    // number with its first argument (for a futex, the address of the lock waited for).
    std::string Sample() const {
        const std::string stat = stat_.FirstLine();
        const std::size_t nameEnd = stat.rfind(')');
        const char state =
            nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
        if (state == 'R') {
            return "R";
        }
        const std::string call = syscall_.FirstLine();
        std::size_t numberAndFirst = call.find(' ');
        if (numberAndFirst != std::string::npos) {
            numberAndFirst = call.find(' ', numberAndFirst + 1);
        }
        return std::string(1, state) + " " + wchan_.FirstLine() + " [" +
               call.substr(0, numberAndFirst) + "]";
    }

    void Watch() {
        bool askedThisStall = false;
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const long long stallMs = (NowNs() - lastTickNs_.load()) / 1'000'000;
            if (stallMs < kSampleAfterMs) {
                askedThisStall = false;
                continue;
            }
            const std::string sample = Sample();
            {
                const std::lock_guard hold(mutex_);
                ++samples_[sample];
            }
            if (stallMs > kBacktraceAfterMs && sample != "R" && !askedThisStall) {
                askedThisStall = true;
                ::syscall(SYS_tgkill, ::getpid(), tid_, SIGUSR2);
            }
        }
    }

    const int tid_;
    const ProcFile stat_;
    const ProcFile wchan_;
    const ProcFile syscall_;
    std::atomic<long long> lastTickNs_{0};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::map<std::string, int> samples_;
    std::thread watcher_;
};

} // namespace pv::bench
