#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace pv::shell::qt {

// Runs work handed in by any thread on the thread it lives on (the UI thread), in the order
// handed in, whenever that thread runs events: in its loop, in a dialog's, in processEvents.
// Each piece of work is its own event, so a dialog opened by one piece still serves the
// next. The work itself passes through a mutex of ours rather than through Qt's event queue
// alone: the hand-off then orders the two threads in a way ThreadSanitizer can see, which
// it cannot inside Qt's uninstrumented libraries.
class UiDispatcher final : public QObject {
public:
    UiDispatcher() = default;
    ~UiDispatcher() override;
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    // Any thread. Once Close() has run, `work` is dropped unrun.
    void Post(std::function<void()> work);
    // Drops the work not yet run and all that comes later.
    void Close();

protected:
    bool event(QEvent* event) override;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> inbox_;
    bool closed_ = false;
};

} // namespace pv::shell::qt
