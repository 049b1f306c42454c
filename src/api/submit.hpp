#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "api/answer.hpp"
#include "api/http_client.hpp"
#include "api/payload.hpp"
#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "gpu/result.hpp"
#include "system/system.hpp"

namespace vindrel {

/// The bearer token a submission sends: the configured one trimmed of Unicode white space; empty sends none.
[[nodiscard]] std::string_view submission_token(const ApiConfig& api);

/// What the server answered a submission: its HTTP status and its answer.
struct SubmitReply {
    long status = 0;
    Json answer;
};

/// Posts the result document to the configured endpoint on the worker threads and returns what the server
/// answered, whatever its status, or "could not build HTTP client" or "submit request failed" when no answer came.
[[nodiscard]] asio::awaitable<Result<SubmitReply>> submit_benchmark(
    const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot, Workers workers);

/// `submit_benchmark` with the given waits, body limit and trust store in place of the usual ones.
[[nodiscard]] asio::awaitable<Result<SubmitReply>> submit_benchmark(const AppConfig& config, const BenchResult& result,
    const CpuSnapshot& snapshot, Workers workers, HttpTransport transport);

/// Whether the server accepted the submission: a 2xx status.
[[nodiscard]] bool accepted(const SubmitReply& reply);

/// The answer of an accepted submission, or "submit failed with HTTP <code> <phrase>: <answer as compact JSON>".
[[nodiscard]] Result<Json> accepted_answer(const SubmitReply& reply);

}  // namespace vindrel
