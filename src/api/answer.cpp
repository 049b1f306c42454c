/*
 * Turns response bodies into JSON values and HTTP status codes into phrases. `parse_answer` first
 * repairs the text to valid UTF-8, then lets the JSON library's event parser drive an
 * `AnswerBuilder`, whose handlers attach each value to the tree as it arrives. A handler that
 * returns false ends the parse, and the partial tree is dropped in favour of the whole decoded
 * text as a JSON string. Callers therefore get a value for malformed input too, not an error.
 */
#include "api/answer.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace vindrel {
namespace {

// Builds the parsed value from the reader's events and stops the parse as soon as the nesting gets
// deeper than an answer may be, so a hostile body can neither build a huge tree nor recurse anywhere.
struct AnswerBuilder {
    Json root;
    // The containers still open, outermost first. The pointers stay valid because only the
    // innermost container receives values: an array that moves its elements while growing has none
    // of them open at that moment.
    std::vector<Json*> open;
    // The slot that `key` prepared for the next value, read only while the innermost container is
    // an object.
    Json* member = nullptr;

    // Stores a value as the root, the next array element or the pending member, and returns its
    // final place, which `start` needs to keep the container open.
    Json* put(Json value)
    {
        if (open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& container = *open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // A key seen again takes the later value.
        *member = std::move(value);
        return member;
    }

    bool start(Json empty)
    {
        // Checked before storing: with 128 containers open another is refused, while scalars
        // inside the 128th still pass.
        if (open.size() >= max_answer_depth) {
            return false;
        }
        open.push_back(put(std::move(empty)));
        return true;
    }

    bool scalar(Json value)
    {
        put(std::move(value));
        return true;
    }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(std::int64_t value) { return scalar(value); }
    bool number_unsigned(std::uint64_t value) { return scalar(value); }
    bool number_float(double value, const std::string&) { return scalar(value); }
    bool string(std::string& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return start(Json::object()); }
    // Creates the member at once, as null until its value arrives.
    bool key(std::string& name)
    {
        member = &(*open.back())[name];
        return true;
    }
    bool end_object()
    {
        open.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return start(Json::array()); }
    bool end_array()
    {
        open.pop_back();
        return true;
    }
    // Returning false makes the parser report failure by its result instead of an exception.
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }
};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Searched from front to back, so order does not matter, but the declared size must match the
// entries: a spare slot would be zero-filled and answer status 0 with an empty phrase.
constexpr std::array<std::pair<long, std::string_view>, 62> reason_phrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

Json parse_answer(std::string_view body)
{
    std::string text = utf8_lossy(body);
    // The reader would skip a leading byte order mark, but only white space may surround the value.
    if (!text.starts_with(byte_order_mark)) {
        AnswerBuilder builder;
        // The parser insists on the end of input after one value, so `1 2` fails and comes back as
        // a string, as does an empty body.
        if (Json::sax_parse(text, &builder)) {
            return std::move(builder.root);
        }
    }
    // Parentheses matter: braces could select the library's initializer-list constructor and wrap
    // the string in an array.
    return Json(std::move(text));
}

std::string_view reason_phrase(long status)
{
    for (const auto& [code, phrase] : reason_phrases) {
        if (code == status) {
            return phrase;
        }
    }
    return "<unknown status code>";
}

}  // namespace vindrel
