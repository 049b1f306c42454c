#include "api/submit.hpp"

namespace vindrel {

std::string payload_document(const AppConfig&, const BenchResult&, const CpuSnapshot&)
{
    return "{}";
}

Json parse_answer(std::string_view body)
{
    return Json(std::string(body));
}

std::string_view reason_phrase(long)
{
    return "<unknown status code>";
}

asio::awaitable<Result<Json>> submit_benchmark(const AppConfig&, const BenchResult&, const CpuSnapshot&, Workers)
{
    co_return fail("submit request failed", "not implemented");
}

}  // namespace vindrel
