#pragma once

#include <cstddef>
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

/// What one client can hold on to; each limit says why its value.
struct MetricsLimits {
    /// Simultaneous connections: a scraper keeps one, a high-availability pair and a person with curl a few more,
    /// and 16 bounds what all of them take together to 16 requests of `request_bytes`.
    unsigned connections = 16;
    /// Simultaneous connections from one address: a quarter of `connections`, so that one host never takes every
    /// one, while a scraper that reconnects before its last connection has gone still gets in.
    unsigned connections_per_address = 4;
    /// Bytes a request may take (its line and headers): a scrape's request takes a few hundred.
    std::size_t request_bytes = 16 * 1024;
    /// Seconds a connection is kept from its accept, whatever it sends meanwhile (the server answers one request a
    /// connection): a scraper's request and its answer take milliseconds, and 5 s leave room for a few lost packets
    /// while bounding how long a client that trickles its request keeps a connection from others.
    unsigned request_sec = 5;
};

/// The connections a server holds and the time at which each is closed.
struct ConnectionDeadlines;

/// An HTTP server on its own thread that answers GET and HEAD of /metrics with what is published on its board,
/// 404 for any other path and 405 for any other method; it stops when this is destroyed, at once, closing the
/// connections it holds.
struct MetricsServer {
    std::shared_ptr<MetricsBoard> board;  ///< kept until the server's thread, which reads it, has stopped
    /// Closes the connections that overstay `MetricsLimits::request_sec`; kept, like `board`, until the server's
    /// thread, which reports to it, has stopped.
    std::unique_ptr<ConnectionDeadlines, void (*)(ConnectionDeadlines*)> deadlines{nullptr, nullptr};
    std::unique_ptr<MHD_Daemon, void (*)(MHD_Daemon*)> daemon{nullptr, nullptr};  ///< stopped (its thread joined) first
    std::uint16_t port = 0;                                                       ///< the port it listens on
};

/// Starts serving `board` on `listen` ("HOST:PORT"), or fails with "could not listen for metrics on LISTEN" over
/// the cause.
[[nodiscard]] Result<MetricsServer> start_metrics_server(
    std::string_view listen, std::shared_ptr<MetricsBoard> board, const MetricsLimits& limits = {});

}  // namespace vindrel
