/*
 * Sends one benchmark result as a JSON document from a worker thread and sorts the reply. Only a
 * failed exchange makes submit_benchmark return an error; an HTTP error status still yields a
 * SubmitReply, which accepted and accepted_answer judge afterwards.
 */
#include "api/submit.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"

namespace vindrel {

std::string_view submission_token(const ApiConfig& api)
{
    return trim_unicode_space(api.auth_token);
}

// An overload rather than a default argument, so that no caller builds a transport temporary in the
// statement that awaits the call (see core/async.hpp).
asio::awaitable<Result<SubmitReply>> submit_benchmark(
    const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot, Workers workers)
{
    return submit_benchmark(config, result, snapshot, workers, HttpTransport{});
}

asio::awaitable<Result<SubmitReply>> submit_benchmark(const AppConfig& config, const BenchResult& result,
    const CpuSnapshot& snapshot, Workers workers, HttpTransport transport)
{
    const std::string document = payload_document(config, result, snapshot);
    // The post holds only views, into document and config, and the worker reads it by reference.
    // The locals stay in the coroutine frame while it is suspended, but config belongs to the
    // caller and must live until the awaitable has finished.
    const HttpPost post{config.api.endpoint, submission_token(config.api), document};
    auto exchange = run_blocking(workers, [&post, &transport] { return post_json(post, transport); });
    auto response = co_await std::move(exchange);
    if (!response) {
        co_return error_of(response);
    }

    co_return SubmitReply{.status = response->status, .answer = parse_answer(response->body)};
}

bool accepted(const SubmitReply& reply)
{
    return reply.status >= 200 && reply.status <= 299;
}

Result<Json> accepted_answer(const SubmitReply& reply)
{
    if (accepted(reply)) {
        return reply.answer;
    }
    return fail("submit failed with HTTP " + std::to_string(reply.status) + " " + std::string(reason_phrase(reply.status))
        + ": " + write_compact(reply.answer));
}

}  // namespace vindrel
