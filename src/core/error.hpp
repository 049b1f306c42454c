#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vindrel {

/// A chained error: the outermost context message first, then each underlying cause in turn.
struct Error {
    std::vector<std::string> chain;

    /// The outermost message, the only part a round ever shows.
    [[nodiscard]] const std::string& message() const { return chain.front(); }
};

/// A value or the chained error that prevented it.
template <typename T>
using Result = std::expected<T, Error>;

/// Success or the chained error of a fallible operation that yields nothing.
using Status = std::expected<void, Error>;

/// Starts an error chain with a single message and no cause.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error{{std::move(message)}});
}

/// Puts `message` over `cause` as the new outermost context.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message, Error cause)
{
    cause.chain.insert(cause.chain.begin(), std::move(message));
    return std::unexpected(std::move(cause));
}

/// Puts `message` over a cause that is known only by its description.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message, std::string cause)
{
    return std::unexpected(Error{{std::move(message), std::move(cause)}});
}

/// The error of a failed result, moved out to be passed on unchanged.
template <typename T>
[[nodiscard]] std::unexpected<Error> error_of(Result<T>& result)
{
    return std::unexpected(std::move(result.error()));
}

/// The success or the error of a result, without its value.
template <typename T>
[[nodiscard]] Status status_of(const Result<T>& result)
{
    if (result) {
        return {};
    }
    return std::unexpected(result.error());
}

/// The operating system's text for an error followed by its number, as in "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(const std::error_code& ec);

/// The same for an errno value.
[[nodiscard]] inline std::string os_error_text(int error_number)
{
    return os_error_text(std::error_code(error_number, std::generic_category()));
}

/// Renders the chain as the top-level report prints it after "Error: " (no trailing newline).
[[nodiscard]] std::string render_chain(const Error& error);

/// Renders the chain on one line: the messages joined by ": ", the lines of each trimmed of blanks and joined
/// by one blank, empty lines left out.
[[nodiscard]] std::string render_one_line(const Error& error);

}  // namespace vindrel
