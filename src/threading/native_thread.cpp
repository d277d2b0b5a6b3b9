/*
 * Runs routines on POSIX threads with counted suspension, cancellation, priority and affinity.
 * Until Entry takes it over, the new thread is kept alive by a shared pointer to its own
 * NativeThread. Entry waits in a start gate while suspended, runs the routine and records the end
 * under the mutex. Suspend parks a running thread by sending it a real-time signal. The handler
 * acknowledges through a semaphore, then sleeps in sigsuspend until Resume clears parked_ and
 * sends the second signal. The handlers are installed once per process, on the first Start.
 */
#include "threading/native_thread.h"

#include "threading/thread_priority.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace pv::threading {

namespace {

// The thread's own NativeThread, for the signal handlers.
thread_local NativeThread* tCurrentThread = nullptr;

int SuspendSignal() {
    // SIGRTMIN is not a compile-time constant, so both signal numbers are computed at call time.
    return SIGRTMIN + 6;
}

int ResumeSignal() {
    return SIGRTMIN + 7;
}

class ThreadAttributes {
public:
    explicit ThreadAttributes(std::size_t stackBytes) {
        pthread_attr_init(&attributes_);
        // A size below PTHREAD_STACK_MIN would make pthread_attr_setstacksize fail, so the request
        // is raised to that minimum.
        pthread_attr_setstacksize(&attributes_,
                                  std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN));
    }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

void* RunDetachedBody(void* raw) {
    // Takes ownership of the heap function that StartDetachedThread passed, so it is deleted once
    // the body returns.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

// A thread that is past its routine must not be parked any more: it may be about to take the
// mutex that Resume needs.
void BlockSuspendSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct PriorityLevel {
    int windowsLevel;
    int nice;
};

// Each level on the Windows scale is paired with the nice value used for it, from the highest
// level down to idle.
constexpr std::array<PriorityLevel, 7> kPriorityLevels{
    {{15, -20}, {2, -10}, {1, -5}, {0, 0}, {-1, 5}, {-2, 10}, {-15, 19}}};

} // namespace

bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    ThreadAttributes attributes(stackBytes);
    // Detached, so the system reclaims the thread when it returns and nobody has to join it.
    pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    // On failure `owned` still holds the function and frees it when it goes out of scope.
    if (pthread_create(&thread, attributes.get(), &RunDetachedBody, owned.get()) != 0) {
        return false;
    }
    owned.release(); // the thread owns it now
    return true;
}

NativeThread::NativeThread(Routine routine, std::uintptr_t parameter, bool suspended)
    : routine_(std::move(routine))
    , parameter_(parameter)
    , suspendCount_(suspended ? 1 : 0)
    , inStartGate_(true) {
    // The semaphore is private to the process and starts at 0. Each park posts it once, and
    // Suspend waits for that post.
    sem_init(&parkAcknowledged_, 0, 0);
}

NativeThread::~NativeThread() {
    if (joinable_) {
        // A thread that drops the last reference to itself cannot join itself, so it detaches. Any
        // other owner joins, which waits until the thread leaves Entry.
        if (pthread_equal(pthread_self(), handle_)) {
            pthread_detach(handle_);
        } else {
            pthread_join(handle_, nullptr);
        }
    }
    sem_destroy(&parkAcknowledged_);
}

std::shared_ptr<NativeThread> NativeThread::Start(Routine routine, std::uintptr_t parameter,
                                                  bool suspended, std::size_t stackBytes) {
    static std::once_flag handlersInstalled;
    std::call_once(handlersInstalled, [] {
        struct sigaction action {};
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        // While parked the thread must not take a resume signal before it waits for one.
        sigaddset(&action.sa_mask, ResumeSignal());
        action.sa_handler = &NativeThread::OnSuspendSignal;
        sigaction(SuspendSignal(), &action, nullptr);
        sigemptyset(&action.sa_mask);
        action.sa_handler = &NativeThread::OnResumeSignal;
        sigaction(ResumeSignal(), &action, nullptr);
    });

    std::shared_ptr<NativeThread> thread(
        new NativeThread(std::move(routine), parameter, suspended));
    // The thread's own reference keeps the object alive even if the caller drops the result before
    // the thread ends; Entry takes it over.
    thread->selfWhileRunning_ = thread;
    ThreadAttributes attributes(stackBytes);
    if (pthread_create(&thread->handle_, attributes.get(), &NativeThread::Entry, thread.get()) !=
        0) {
        // Dropping the self-reference frees the object when `thread` goes out of scope.
        thread->selfWhileRunning_.reset();
        return nullptr;
    }
    thread->joinable_ = true;
    std::unique_lock lock(thread->mutex_);
    // Waiting for started_ makes sure tid_ is set before the caller can ask for or change the
    // priority.
    thread->changed_.wait(lock, [&] { return thread->started_; });
    return thread;
}

void* NativeThread::Entry(void* raw) {
    auto* self = static_cast<NativeThread*>(raw);
    // Moving the reference out ties the object's life to this call, so the destructor may run on
    // this very thread, where it detaches.
    const std::shared_ptr<NativeThread> keepAlive = std::move(self->selfWhileRunning_);
    // Signal handlers get no argument, so this is how OnSuspendSignal finds the object.
    tCurrentThread = self;
    {
        std::lock_guard lock(self->mutex_);
        self->tid_ = ::gettid();
        self->started_ = true;
    }
    self->changed_.notify_all();
    // A cancelled thread unwinds its stack; the guard records its end with exit code 0.
    struct EndOnUnwind {
        NativeThread* thread;
        bool ended = false;
        ~EndOnUnwind() {
            if (!ended) {
                BlockSuspendSignal();
                thread->Finish(0);
            }
        }
    } guard{self};
    // A thread started suspended waits here before its routine; Suspend does not signal a thread
    // that is still in the gate.
    self->PassStartGate();
    const std::uint32_t exitCode = self->routine_(self->parameter_);
    BlockSuspendSignal();
    self->Finish(exitCode);
    // Marking the guard done keeps it from finishing a second time; it acts only when cancellation
    // unwinds the stack.
    guard.ended = true;
    return nullptr;
}

void NativeThread::PassStartGate() {
    std::unique_lock lock(mutex_);
    // Suspensions made while the thread is in the gate count too, so each needs its own Resume
    // before the routine starts.
    changed_.wait(lock, [this] { return suspendCount_ == 0; });
    inStartGate_ = false;
}

void NativeThread::Finish(std::uint32_t exitCode) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        exitCode_ = exitCode;
    }
    changed_.notify_all();
}

void NativeThread::OnSuspendSignal(int) {
    NativeThread* self = tCurrentThread;
    // Returns at once for a thread not started by this class, or for one whose park Resume has
    // already cancelled.
    if (self == nullptr || !self->parked_.load()) {
        return;
    }
    // The interrupted code may read errno, which sem_post and sigsuspend can change, so it is
    // saved and restored.
    const int savedErrno = errno;
    sem_post(&self->parkAcknowledged_);
    // The resume signal is blocked here (see the handler's mask), so one sent between the
    // check and sigsuspend stays pending and ends the sigsuspend at once.
    sigset_t waitMask;
    pthread_sigmask(SIG_SETMASK, nullptr, &waitMask);
    sigdelset(&waitMask, ResumeSignal());
    // Other signals can also end sigsuspend; only parked_ turning false ends the park.
    while (self->parked_.load()) {
        sigsuspend(&waitMask);
    }
    errno = savedErrno;
}

// Empty on purpose: delivering the resume signal is enough to end sigsuspend.
void NativeThread::OnResumeSignal(int) {}

bool NativeThread::HasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool NativeThread::WaitForEnd(std::optional<int> timeoutMs) const {
    std::unique_lock lock(mutex_);
    const auto ended = [this] { return ended_; };
    if (!timeoutMs) {
        changed_.wait(lock, ended);
        return true;
    }
    // As with the events, a negative time-out is clamped to 0 and checks once.
    return changed_.wait_for(lock, std::chrono::milliseconds(std::max(0, *timeoutMs)), ended);
}

std::uint32_t NativeThread::ExitCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
}

int NativeThread::Suspend() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return -1;
        }
        // Only the first suspension of a running thread parks it. Nested suspensions, and those
        // made while the thread is in its gate, only raise the count.
        const int before = suspendCount_++;
        if (before > 0 || inStartGate_) {
            return before;
        }
        // Set before the signal is sent, because the handler parks only when it sees the flag.
        parked_.store(true);
    }
    if (pthread_kill(handle_, SuspendSignal()) != 0) {
        std::lock_guard lock(mutex_);
        // The signal could not be delivered, so the count and the flag are rolled back.
        --suspendCount_;
        parked_.store(false);
        return -1;
    }
    // Return only once the thread is parked, or has ended and never will be.
    while (true) {
        // Builds an absolute deadline 10 ms ahead and carries any overflow of nanoseconds into
        // seconds. For example, 5.995 s becomes 6.005 s.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 10'000'000;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1'000'000'000;
        }
        if (sem_timedwait(&parkAcknowledged_, &deadline) == 0) {
            return 0;
        }
        // After each 10 ms without an acknowledgement, it checks whether the thread has ended. A
        // thread past its routine blocks the signal and will never acknowledge, so its suspension
        // is dropped.
        if (HasEnded()) {
            std::lock_guard lock(mutex_);
            suspendCount_ = 0;
            parked_.store(false);
            return -1;
        }
    }
}

int NativeThread::Resume() {
    bool wake = false;
    int before = 0;
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return -1;
        }
        before = suspendCount_;
        if (before == 0) {
            return 0;
        }
        // Only the Resume that brings the count to 0 releases a park. The exchange clears parked_
        // and reports whether a park was pending, so the signal goes out at most once.
        if (--suspendCount_ == 0) {
            wake = parked_.exchange(false);
        }
    }
    changed_.notify_all(); // a thread waiting in its start gate
    if (wake) {
        // With parked_ already false, this signal ends the handler's sigsuspend and its loop.
        pthread_kill(handle_, ResumeSignal());
    }
    return before;
}

bool NativeThread::Cancel() {
    // Returns false without calling pthread_cancel when the thread has already ended.
    return !HasEnded() && pthread_cancel(handle_) == 0;
}

std::optional<int> NativeThread::GetPriority() const {
    const std::optional<int> nice = ThreadNice(tid_);
    if (!nice) {
        return std::nullopt;
    }
    // Picks the level with the nearest nice value. Only a strictly smaller distance replaces the
    // current pick, so a tie keeps the earlier, higher level. For example, nice 3 is 3 from 0 and
    // 2 from 5, so it reads as -1.
    const PriorityLevel* nearest = &kPriorityLevels[0];
    for (const PriorityLevel& level : kPriorityLevels) {
        if (std::abs(level.nice - *nice) < std::abs(nearest->nice - *nice)) {
            nearest = &level;
        }
    }
    return nearest->windowsLevel;
}

bool NativeThread::SetPriority(int priority) {
    // Only the seven listed levels are accepted; any other value returns false and changes
    // nothing.
    for (const PriorityLevel& level : kPriorityLevels) {
        if (level.windowsLevel == priority) {
            return SetThreadNice(tid_, level.nice);
        }
    }
    return false;
}

bool NativeThread::SetAffinity(std::uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Only the 64 bits of the mask can be mapped. An empty mask is refused even though the set is
    // built.
    for (int cpu = 0; cpu < 64; ++cpu) {
        if ((mask >> cpu) & 1U) {
            CPU_SET(cpu, &set);
        }
    }
    return mask != 0 && pthread_setaffinity_np(handle_, sizeof set, &set) == 0;
}

} // namespace pv::threading
