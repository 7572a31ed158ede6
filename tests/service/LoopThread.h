#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <future>
#include <thread>
#include <type_traits>
#include <utility>

// An io_context run by a thread of its own, standing in for the service
// thread. Call runs a function on that thread and waits for its result, so
// that objects which belong to the loop's thread are built, used and
// destroyed there.
class LoopThread {
public:
    LoopThread();
    // Stops the loop after the handlers already queued have run; objects
    // that belong to it must be gone by then.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    asio::io_context& Context() { return context_; }

    template <class F>
    auto Call(F&& f) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(f));
        std::future<R> done = task.get_future();
        asio::post(context_, [&task] { task(); });
        return done.get();
    }

    // Holds the loop's thread until the returned promise is set (or
    // destroyed): handlers queued meanwhile wait.
    std::promise<void> Block();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};
