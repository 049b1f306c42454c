// vindrel-gpu: the helper that makes every call into WebGPU and the Vulkan driver for vindrel, so that a driver
// that hangs or crashes takes only this process with it. It carries out one request and writes one answer on
// descriptor 3; vindrel starts it, bounds it with a deadline and checks what it sends.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "gpu/helper/requests.hpp"

namespace {

// The descriptor the answer goes out on, as vindrel sets it up.
constexpr int answer_descriptor = 3;

bool write_all(int fd, const std::vector<std::byte>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The helper never outlives the vindrel that started it (named by its first argument): it is killed when that
    // one ends, and ends at once when that one has ended already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || argc < 3 || std::to_string(::getppid()) != argv[1]) {
        return 2;
    }
    const std::vector<std::string> words(argv + 2, argv + argc);
    const std::vector<std::byte> answer = vindrel::serve_gpu_request(words);
    // Leaves without releasing the WebGPU library's state: a device a driver left in trouble may block its release,
    // and the process ends anyway.
    ::_exit(write_all(answer_descriptor, answer) ? 0 : 3);
}
