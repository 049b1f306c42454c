#pragma once

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace vindrel {

/// The runtime's worker threads, where blocking platform work (network exchanges) runs.
using Workers = asio::thread_pool::executor_type;

/// Runs a blocking call on the worker threads and resumes the awaiting coroutine with its value.
template <typename Fn>
[[nodiscard]] asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(Workers workers, Fn fn)
{
    using Value = std::invoke_result_t<Fn&>;
    co_return co_await asio::co_spawn(
        workers, [fn = std::move(fn)]() mutable -> asio::awaitable<Value> { co_return fn(); }, asio::use_awaitable);
}

}  // namespace vindrel
