#pragma once

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace vindrel {

// g++ 12 destroys the temporaries of a full-expression that contains co_await twice, arguments of
// the awaited call included; so every awaitable is made in a statement of its own and then awaited:
//     auto op = make_operation(args...);
//     auto value = co_await std::move(op);

/// The runtime's worker threads, where blocking platform work (network exchanges) runs.
using Workers = asio::thread_pool::executor_type;

/// Runs a blocking call on the worker threads and resumes the awaiting coroutine with its value.
template <typename Fn>
[[nodiscard]] asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(Workers workers, Fn fn)
{
    using Value = std::invoke_result_t<Fn&>;
    auto task = [fn = std::move(fn)]() mutable -> asio::awaitable<Value> { co_return fn(); };
    auto spawned = asio::co_spawn(workers, std::move(task), asio::use_awaitable);
    co_return co_await std::move(spawned);
}

/// Awaits `task` and moves its value into `into`, which must outlive the coroutine.
// co_spawn can hand a coroutine's value to its completion handler instead, but g++ 14 then warns that
// a std::expected holding an Error may be used uninitialized: a false positive (after asio moves the
// handler into a local copy, the compiler no longer ties the expected's error member to its flag).
// Kept here, the value never enters a handler.
template <typename T, typename Into>
[[nodiscard]] asio::awaitable<void> await_into(asio::awaitable<T> task, Into& into)
{
    T value = co_await std::move(task);
    into = std::move(value);
}

}  // namespace vindrel
