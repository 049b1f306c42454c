#include "core/output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit_status.hpp"

namespace vindrel {

void print_out(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "failed printing to stdout: %s\n", std::strerror(errno));
        std::_Exit(exit_runtime_failure);
    }
}

void print_err(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vindrel
