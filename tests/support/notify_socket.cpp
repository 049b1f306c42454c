/*
 * Receives the messages that sd_notify would send to the service manager, so that a test can read
 * them. The constructor binds a datagram socket in a temporary directory and points NOTIFY_SOCKET
 * at it; the destructor puts the variable back. Both `until` and `received` are loops over `next`,
 * which takes one message off the socket, so a message returned by one call is not seen by a later
 * one.
 */
#include "support/notify_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vindrel::testing {

NotifySocket::NotifySocket()
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path();
    // A name as long as the field is refused too, because the copy below includes the terminating
    // zero.
    if (fd_ < 0 || name.size() >= sizeof address.sun_path) {
        throw std::runtime_error("could not make the notification socket");
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("could not bind the notification socket");
    }
    // Saved before it is overwritten; when it was not set, `saved_` stays empty and the destructor
    // unsets the variable.
    if (const char* old = std::getenv("NOTIFY_SOCKET")) {
        saved_ = old;
    }
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
}

NotifySocket::~NotifySocket()
{
    if (saved_) {
        ::setenv("NOTIFY_SOCKET", saved_->c_str(), 1);
    } else {
        ::unsetenv("NOTIFY_SOCKET");
    }
    ::close(fd_);
}

std::string NotifySocket::path() const
{
    return (dir_.path() / "notify").string();
}

std::optional<std::string> NotifySocket::next(std::chrono::milliseconds timeout)
{
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    std::array<char, 4096> message{};
    // On a datagram socket one call takes exactly one message, so messages never run together.
    const ssize_t got = ::recv(fd_, message.data(), message.size(), 0);
    if (got < 0) {
        return std::nullopt;
    }
    return std::string(message.data(), static_cast<std::size_t>(got));
}

std::vector<std::string> NotifySocket::until(const std::string& text, std::chrono::milliseconds timeout)
{
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (messages.empty() || messages.back().find(text) == std::string::npos) {
        // Worked out afresh for each message, so that unrelated messages cannot stretch the total
        // wait beyond `timeout`.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        auto message = next(left);
        if (!message) {
            break;
        }
        messages.push_back(std::move(*message));
    }
    return messages;
}

std::vector<std::string> NotifySocket::received()
{
    std::vector<std::string> messages;
    while (auto message = next(std::chrono::milliseconds(0))) {
        messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace vindrel::testing
