#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "api/answer.hpp"
#include "api/http_client.hpp"
#include "api/json_text.hpp"
#include "api/payload.hpp"
#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/result.hpp"
#include "system/system.hpp"

namespace vindrel {

/// The bearer token a submission sends: the configured one trimmed of Unicode white space; empty sends none.
[[nodiscard]] std::string_view submission_token(const ApiConfig& api);

/// Posts the result document to the configured endpoint on the worker threads and returns the server's
/// answer for a 2xx status, otherwise "could not build HTTP client", "submit request failed" or
/// "submit failed with HTTP <code> <phrase>: <answer as compact JSON>".
[[nodiscard]] asio::awaitable<Result<Json>> submit_benchmark(
    const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot, Workers workers);

/// `submit_benchmark` with the given waits, body limit and trust store in place of the usual ones.
[[nodiscard]] asio::awaitable<Result<Json>> submit_benchmark(const AppConfig& config, const BenchResult& result,
    const CpuSnapshot& snapshot, Workers workers, HttpTransport transport);

}  // namespace vindrel
