/*
 * Hands work from any thread to the UI thread: Post queues it under the mutex and posts one event
 * per piece, and event pops and runs one piece per event.
 */
#include "shell/qt/ui_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace pv::shell::qt {

namespace {

constexpr QEvent::Type kRunNextEvent = static_cast<QEvent::Type>(QEvent::User + 1);

} // namespace

UiDispatcher::~UiDispatcher() {
    Close();
}

void UiDispatcher::Post(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        inbox_.push_back(std::move(work));
    }
    // Posted after unlocking; the event carries no work, only a prompt to take the next piece.
    QCoreApplication::postEvent(this, new QEvent(kRunNextEvent));
}

void UiDispatcher::Close() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(inbox_);
    }
    // Destroyed outside the lock: dropping a call wakes its waiting caller.
}

bool UiDispatcher::event(QEvent* event) {
    if (event->type() != kRunNextEvent) {
        return QObject::event(event);
    }
    std::function<void()> work;
    {
        const std::lock_guard lock(mutex_);
        if (inbox_.empty()) {
            return true; // dropped by Close()
        }
        work = std::move(inbox_.front());
        inbox_.pop_front();
    }
    // Run outside the lock, so the work may Post more, or open a dialog whose event loop runs
    // further work, without deadlocking on the mutex.
    work();
    return true;
}

} // namespace pv::shell::qt
