/*
 * Implements a toolkit with no window whose controls, dialog path, handlers and window state are
 * kept by a private UI thread that the constructor starts. Control operations go through Call: on
 * the UI thread they run at once, and on any other thread they are handed to CallOnUiThread
 * together with Enqueue as the way to queue them. Loop runs queued work in order until stopping_
 * is set and the queue is empty, while ServeQueued lets a handler on the UI thread run the waiting
 * calls through PumpMessages. Responders and the message log have their own mutex, so any thread
 * may use them, and pane texts go straight to a PaneStore.
 */
#include "shell/headless/headless_toolkit.h"

#include "shell/ui_call.h"
#include "text/cp936_char.h"
#include "text/program_texts.h"

#include <future>
#include <utility>

namespace pv::shell {

namespace {

// The first `maxLength` characters of `text`, as an edit box with that limit keeps them.
std::string_view LimitCharacters(std::string_view text, int maxLength) {
    // A limit of zero or less means no limit, so the whole text is kept.
    if (maxLength <= 0) {
        return text;
    }
    std::size_t end = 0;
    // Counts characters rather than bytes, moving end by CharLengthAt each time; with "abc" and a
    // limit of 2, end becomes 1 and then 2, and "ab" is returned. A shorter text stops the loop at
    // its end.
    for (int count = 0; count < maxLength && end < text.size(); ++count) {
        end += text::CharLengthAt(text, end);
    }
    return text.substr(0, end);
}

} // namespace

// Each control starts with the kind, text, state and length limit of its layout entry, keyed by
// name.
HeadlessToolkit::HeadlessToolkit()
    : panes_(MainWindowStatusPanes()) {
    for (const ControlLayout& control : MainWindowControls()) {
        controls_.emplace(std::string(control.name),
                          Control{control.kind, control.text, control.enabled, control.checked,
                                  control.maxLength});
    }
    // The thread reports its id through the promise, and id.get() blocks until it has done so.
    // This means uiThreadId_ is set before any Call checks IsUiThread, and `started` outlives its
    // use.
    std::promise<std::thread::id> started;
    std::future<std::thread::id> id = started.get_future();
    uiThread_ = std::thread([this, &started] {
        started.set_value(std::this_thread::get_id());
        Loop();
    });
    uiThreadId_ = id.get();
}

// stopping_ is set under the mutex that Loop's wait predicate reads. Loop still runs any work that
// is already queued before it ends, and Enqueue refuses new work from then on.
HeadlessToolkit::~HeadlessToolkit() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    uiThread_.join();
}

std::function<void()> HeadlessToolkit::PopQueued() {
    // Decrementing here, while the caller holds the mutex, keeps queued_ equal to the queue's
    // length; ServeQueued reads that count without the mutex.
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    queued_.fetch_sub(1);
    return work;
}

void HeadlessToolkit::Loop() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            // Leaves the loop only when it is stopping and nothing is left to run.
            if (queue_.empty()) {
                break;
            }
            work = PopQueued();
        }
        // Runs outside the lock, because the work may itself call Enqueue, which takes
        // queueMutex_.
        work();
    }
}

bool HeadlessToolkit::Enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(queueMutex_);
        // Once stopping, the work is dropped and false is returned; PostToUiThread ignores that
        // result.
        if (stopping_) {
            return false;
        }
        queue_.push_back(std::move(work));
        queued_.fetch_add(1);
    }
    queueChanged_.notify_all();
    return true;
}

void HeadlessToolkit::PostToUiThread(std::function<void()> work) {
    Enqueue(std::move(work));
}

template <typename Work>
auto HeadlessToolkit::Call(Work work) -> decltype(work()) {
    // Runs the work directly on the UI thread, because that thread cannot serve its own queue
    // while it waits for it.
    if (IsUiThread()) {
        return work();
    }
    return CallOnUiThread(
        [this](std::function<void()> queued) { return Enqueue(std::move(queued)); },
        std::move(work));
}

void HeadlessToolkit::RunOnUiThread(std::function<void()> work) {
    Call(std::move(work));
}

bool HeadlessToolkit::ServeQueued() {
    // A snapshot of the count: if three calls are queued and two more arrive while they run, only
    // the three run here and the others wait for Loop.
    std::size_t count = queued_.load();
    if (count == 0) {
        return false;
    }
    // Only what is queued now: a steady stream of calls from other threads must not keep the
    // caller here.
    for (; count > 0; --count) {
        std::function<void()> work;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty()) {
                break;
            }
            work = PopQueued();
        }
        work();
    }
    return true;
}

void HeadlessToolkit::PumpMessages() {
    // Off the UI thread nothing is served; the call returns at once.
    if (IsUiThread()) {
        ServeQueued();
    }
}

// The std::less<> comparator lets a string_view be looked up without building a std::string.
HeadlessToolkit::Control* HeadlessToolkit::Find(std::string_view name) {
    const auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : &it->second;
}

void HeadlessToolkit::SetPaneText(int pane, std::string_view text) {
    // Goes straight to the PaneStore rather than through Call, so a worker writing a pane never
    // waits for the UI thread.
    panes_.Set(pane, text);
}

void HeadlessToolkit::SetEnabled(std::string_view control, bool enabled) {
    Call([&] {
        if (Control* c = Find(control)) {
            c->enabled = enabled;
        }
    });
}

std::string HeadlessToolkit::GetCaption(std::string_view control) {
    return Call([&] {
        const Control* c = Find(control);
        // An unknown control reads as an empty string.
        return c ? c->text : std::string();
    });
}

void HeadlessToolkit::SetCaption(std::string_view control, std::string_view text) {
    Call([&] {
        if (Control* c = Find(control)) {
            c->text = text;
        }
    });
}

std::string HeadlessToolkit::GetText(std::string_view control) {
    return GetCaption(control);
}

bool HeadlessToolkit::GetChecked(std::string_view control) {
    return Call([&] {
        const Control* c = Find(control);
        return c != nullptr && c->checked;
    });
}

bool HeadlessToolkit::ShowFileDialog(toolkit::FileDialogKind kind, std::string_view filter) {
    return Call([&] {
        FileDialogResponder responder;
        {
            std::lock_guard lock(responderMutex_);
            // The responder is copied under its mutex and called without it, so it may show
            // messages or replace responders itself.
            responder = fileDialogResponder_;
        }
        if (!responder) {
            return false;
        }
        const std::optional<std::string> path =
            responder(FileDialogRequest{kind, std::string(filter), dialogPath_});
        if (!path) {
            return false;
        }
        // The chosen path is offered as initialPath next time; a cancel leaves the previous path
        // in place.
        dialogPath_ = *path;
        return true;
    });
}

std::string HeadlessToolkit::FileDialogPath() {
    return Call([&] { return dialogPath_; });
}

toolkit::MessageResult HeadlessToolkit::ShowMessage(std::string_view text,
                                                    toolkit::MessageIcon icon,
                                                    toolkit::MessageButtons buttons) {
    // A box belongs to the thread that shows it, so it is answered right here.
    MessageRecord record{std::string(text), text::Texts().messageCaption, icon, buttons,
                         IsUiThread()};
    MessageResponder responder;
    {
        std::lock_guard lock(responderMutex_);
        // The box is recorded before the responder answers it, so Messages() includes it even
        // while the answer is still pending.
        messages_.push_back(record);
        responder = messageResponder_;
    }
    if (responder) {
        return responder(record);
    }
    // With no responder, a Yes/No box returns Yes and every other box returns OK.
    return buttons == toolkit::MessageButtons::kYesNo ? toolkit::kYesPressed : toolkit::kOkPressed;
}

void HeadlessToolkit::SetFileDialogResponder(FileDialogResponder responder) {
    std::lock_guard lock(responderMutex_);
    fileDialogResponder_ = std::move(responder);
}

std::optional<std::string> HeadlessToolkit::AskText(std::string_view prompt,
                                                    std::string_view initial) {
    TextResponder responder;
    {
        std::lock_guard lock(responderMutex_);
        responder = textResponder_;
    }
    // Runs on the caller's thread, not the UI thread; with no responder the question is cancelled.
    return responder ? responder(prompt, initial) : std::nullopt;
}

void HeadlessToolkit::SetTextResponder(TextResponder responder) {
    std::lock_guard lock(responderMutex_);
    textResponder_ = std::move(responder);
}

void HeadlessToolkit::SetMessageResponder(MessageResponder responder) {
    std::lock_guard lock(responderMutex_);
    messageResponder_ = std::move(responder);
}

std::vector<HeadlessToolkit::MessageRecord> HeadlessToolkit::Messages() const {
    std::lock_guard lock(responderMutex_);
    return messages_;
}

void HeadlessToolkit::RegisterExitRoutine(std::function<void()> routine) {
    // Capturing by reference is enough here, because Call returns only after the lambda has run.
    Call([&] { exitRoutine_ = std::move(routine); });
}

void HeadlessToolkit::ShowWindow(toolkit::WindowHandlers handlers) {
    Call([&] {
        // The created handler runs on the UI thread after the handlers are installed and the
        // window is marked shown.
        handlers_ = std::move(handlers);
        windowShown_ = true;
        if (handlers_.created) {
            handlers_.created();
        }
    });
}

bool HeadlessToolkit::Click(std::string_view control) {
    return Call([&] {
        const Control* c = Find(control);
        const auto handler = handlers_.clicks.find(control);
        // Nothing runs before ShowWindow, for a control that is unknown or disabled, or when the
        // control has no handler.
        if (!windowShown_ || c == nullptr || !c->enabled || handler == handlers_.clicks.end() ||
            !handler->second) {
            return false;
        }
        // A copy: the handler may serve messages that replace the handlers.
        const std::function<void()> run = handler->second;
        run();
        return true;
    });
}

std::vector<std::pair<std::string, bool>> HeadlessToolkit::ListMenuChoices() {
    return Call([&] {
        std::vector<std::pair<std::string, bool>> choices;
        for (const toolkit::ListMenu& group : handlers_.listMenus) {
            for (const toolkit::ListMenuChoice& choice : group.choices) {
                // A choice without a `current` callback counts as not current.
                choices.emplace_back(choice.text, choice.current && choice.current());
            }
        }
        return choices;
    });
}

bool HeadlessToolkit::ChooseFromListMenu(std::string_view text) {
    return Call([&] {
        // Menu choices are searched before list actions, and the first one whose text matches is
        // run.
        for (const toolkit::ListMenu& group : handlers_.listMenus) {
            for (const toolkit::ListMenuChoice& choice : group.choices) {
                if (choice.text == text && choice.choose && windowShown_) {
                    const std::function<void()> choose = choice.choose;
                    choose();
                    return true;
                }
            }
        }
        for (const toolkit::ListMenuAction& action : handlers_.listActions) {
            if (action.text == text && action.run && windowShown_) {
                const std::function<void()> run = action.run;
                run();
                return true;
            }
        }
        return false;
    });
}

int HeadlessToolkit::RunMessageLoop() {
    std::unique_lock lock(queueMutex_);
    // Blocks the calling thread without serving the queue, until CloseWindow sets windowGone_ or
    // the destructor sets stopping_; the result is always 0.
    queueChanged_.wait(lock, [this] { return windowGone_ || stopping_; });
    return 0;
}

void HeadlessToolkit::CloseWindow() {
    Call([this] {
        // Clears the shown flag and tests its old value, so a second close does nothing.
        if (!std::exchange(windowShown_, false)) {
            return;
        }
        if (handlers_.destroying) {
            // The handler is taken out before it is called, so it can run only once.
            std::exchange(handlers_.destroying, nullptr)();
        }
        handlers_ = {};
        if (exitRoutine_) {
            std::exchange(exitRoutine_, nullptr)();
        }
        // From here on, control operations find no control and do nothing.
        controls_.clear(); // gone with the window
        {
            std::lock_guard lock(queueMutex_);
            // Set under queueMutex_ because RunMessageLoop's wait predicate reads it under that
            // lock.
            windowGone_ = true;
        }
        queueChanged_.notify_all();
    });
}

void HeadlessToolkit::TypeText(std::string_view control, std::string_view text) {
    Call([&] {
        if (Control* c = Find(control)) {
            // Unlike SetCaption, typed text is cut to the control's maxLength in characters.
            c->text = LimitCharacters(text, c->maxLength);
        }
    });
}

void HeadlessToolkit::SetCheckedByUser(std::string_view control, bool checked) {
    Call([&] {
        if (Control* c = Find(control)) {
            c->checked = checked;
        }
    });
}

bool HeadlessToolkit::IsEnabled(std::string_view control) {
    return Call([&] {
        const Control* c = Find(control);
        return c != nullptr && c->enabled;
    });
}

std::string HeadlessToolkit::PaneText(int pane) {
    // Read directly from the store, without the UI thread.
    return panes_.Get(pane);
}

} // namespace pv::shell
