#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vindrel::testing {

/// A datagram socket of the test's own that stands in for the service manager's: bound under a fresh directory and
/// named by NOTIFY_SOCKET for the life of this, so that sd_notify in this process (or a child given `path()`) sends
/// to it.
class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    /// The socket's path, as NOTIFY_SOCKET names it.
    [[nodiscard]] std::string path() const;

    /// The next message, waiting at most `timeout`; nothing when none came.
    [[nodiscard]] std::optional<std::string> next(std::chrono::milliseconds timeout);

    /// The messages received until one that contains `text` (included), waiting at most `timeout` in all; the last
    /// one lacks `text` when it did not come.
    [[nodiscard]] std::vector<std::string> until(const std::string& text, std::chrono::milliseconds timeout);

    /// Every message already received, without waiting.
    [[nodiscard]] std::vector<std::string> received();

private:
    TempDir dir_;
    int fd_ = -1;
    std::optional<std::string> saved_;
};

}  // namespace vindrel::testing
