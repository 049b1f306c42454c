// Feeds arbitrary bytes to the answer reader as a response body, then writes the value both ways.
// Both written texts must read back to the same value, and writing that again must give the same
// compact text, so no value changes its form (an integer turning into a float, say) on the way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/answer.hpp"
#include "core/json_text.hpp"

namespace {

[[noreturn]] void give_up(const char* what, const std::string& written)
{
    std::fprintf(stderr, "answer_fuzz: %s\n--- written text ---\n%s\n", what, written.c_str());
    std::abort();
}

void check_reads_back(const vindrel::Json& value, const std::string& written, const std::string& compact)
{
    const vindrel::Json again = vindrel::parse_answer(written);
    if (again != value) {
        give_up("the written text reads back to a different value", written);
    }
    if (vindrel::write_compact(again) != compact) {
        give_up("the value read back writes differently", written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // A body that is no JSON comes back as a string holding its text; written out that is a JSON
    // string literal, which has to read back to the same string too.
    const vindrel::Json value = vindrel::parse_answer(body);
    const std::string compact = vindrel::write_compact(value);
    const std::string indented = vindrel::write_indented(value);
    check_reads_back(value, compact, compact);
    check_reads_back(value, indented, compact);
    return 0;
}
