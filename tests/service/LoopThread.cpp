/*
 * Runs an asio io_context on its own thread, which a work guard keeps alive until destruction, and
 * can park that thread so that queued handlers wait.
 */
#include "LoopThread.h"

LoopThread::LoopThread() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

LoopThread::~LoopThread()
{
    work_.reset();
    thread_.join();
}

std::promise<void> LoopThread::Block()
{
    std::promise<void> release;
    std::promise<void> blocked;
    auto held = blocked.get_future();
    asio::post(context_, [gate = release.get_future().share(), &blocked] {
        blocked.set_value();
        gate.wait();
    });
    // Waiting here keeps the by-reference capture of blocked valid until the handler has set it.
    held.wait();
    return release;
}
