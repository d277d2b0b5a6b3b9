#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace pv::shell {

// A control operation made on a thread other than the UI thread: `work` is handed to the UI
// thread by `post`, and the caller waits until it has run there, then returns its result.
// `post` returns false when the UI thread will never run it; work it accepted but drops
// unrun also ends the wait. Either way the caller gets the empty value, as from a control
// that no longer exists.
template <typename Post, typename Work>
auto CallOnUiThread(Post&& post, Work work) -> decltype(work()) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    if (post([task] { (*task)(); })) {
        try {
            return result.get();
        } catch (const std::future_error&) {
            // Dropped unrun: the packaged task went without being called.
        }
    }
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

} // namespace pv::shell
