/*
 * Writes program text to the two standard streams, treating a failure on standard output as fatal
 * and one on standard error as nothing. Diagnostics take a further step: `print_diagnostic` asks
 * `is_journal_stream` whether standard error is the journal, and if so sends the text through
 * `with_priority` before `print_err`.
 */
#include "core/output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit_status.hpp"

namespace vindrel {

void print_out(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "failed printing to stdout: %s\n", std::strerror(errno));
        // Ends at once, without exit handlers or a further flush of the stream that has just
        // failed.
        std::_Exit(exit_runtime_failure);
    }
}

void print_err(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vindrel

namespace vindrel {

bool is_journal_stream(int fd, const char* journal_stream)
{
    if (journal_stream == nullptr) {
        return false;
    }
    const std::string_view text(journal_stream);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    const auto read = [](std::string_view digits, std::uintmax_t& value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Requiring the parse to reach the end refuses trailing characters, as in "12x"; a missing
        // number fails too.
        return error == std::errc{} && end == digits.data() + digits.size() && !digits.empty();
    };
    struct stat info{};
    return read(text.substr(0, colon), device) && read(text.substr(colon + 1), inode) && ::fstat(fd, &info) == 0
        && static_cast<std::uintmax_t>(info.st_dev) == device && static_cast<std::uintmax_t>(info.st_ino) == inode;
}

std::string with_priority(std::string_view text, Severity severity)
{
    const std::string_view prefix = severity == Severity::Warning ? "<4>" : "<3>";
    std::string prefixed;
    // The prefix waits for a character to follow the newline, so "a\nb\n" as a warning becomes
    // "<4>a\n<4>b\n" with nothing dangling after it, and empty text stays empty.
    bool line_start = true;
    for (const char c : text) {
        if (line_start) {
            prefixed += prefix;
        }
        prefixed += c;
        line_start = c == '\n';
    }
    return prefixed;
}

void print_diagnostic(Severity severity, std::string_view text)
{
    if (is_journal_stream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"))) {
        print_err(with_priority(text, severity));
    } else {
        print_err(text);
    }
}

}  // namespace vindrel
