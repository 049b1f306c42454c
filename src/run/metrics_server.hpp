#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct MHD_Daemon;

namespace vindrel {

/// The metrics text the server serves: the loop's thread publishes a new one, the server's thread copies the
/// latest, so the server never reads the loop's own record.
struct MetricsBoard {
    std::mutex guard;
    std::string text;
};

/// Makes `text` what the next scrape of `board` gets.
void publish_metrics(MetricsBoard& board, std::string text);

/// The text last published on `board`.
[[nodiscard]] std::string published_metrics(MetricsBoard& board);

/// A host and port to listen on, as the configuration writes them.
struct ListenAddress {
    std::string host;  ///< a name or a numeric address, IPv6 without its brackets
    std::string port;  ///< decimal, 0 to 65535 (0: any free port)
};

/// Reads "HOST:PORT" or "[IPV6]:PORT"; fails with "not HOST:PORT" or "no port number" when the text is neither.
[[nodiscard]] Result<ListenAddress> parse_listen_address(std::string_view text);

/// The server's limits: simultaneous connections, bytes a request may take (its line and headers), and seconds
/// a connection may stay idle.
struct MetricsLimits {
    unsigned connections = 16;
    std::size_t request_bytes = 16 * 1024;
    unsigned idle_sec = 10;
};

/// An HTTP server on its own thread that answers GET and HEAD of /metrics with what is published on its board,
/// 404 for any other path and 405 for any other method; it stops when this is destroyed.
struct MetricsServer {
    std::shared_ptr<MetricsBoard> board;  ///< kept until the server's thread, which reads it, has stopped
    std::unique_ptr<MHD_Daemon, void (*)(MHD_Daemon*)> daemon{nullptr, nullptr};  ///< stopped (its thread joined) first
    std::uint16_t port = 0;                                                       ///< the port it listens on
};

/// Starts serving `board` on `listen` ("HOST:PORT"), or fails with "could not listen for metrics on LISTEN" over
/// the cause.
[[nodiscard]] Result<MetricsServer> start_metrics_server(
    std::string_view listen, std::shared_ptr<MetricsBoard> board, const MetricsLimits& limits = {});

}  // namespace vindrel
