#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace vindrel::testing {

/// One request as it arrived at the server.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  ///< in arrival order, names as sent
    std::string body;

    /// Every value of the header `name` (any letter case), in arrival order.
    [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
};

/// The server's end of one accepted connection.
class ServerConnection {
public:
    ServerConnection(int fd, SSL* tls, const std::atomic<bool>& stopping);

    /// Writes all bytes; false once the peer has gone.
    bool send(std::string_view bytes);

    /// Writes the bytes one at a time with a pause after each; false once the peer has gone.
    bool send_slowly(std::string_view bytes, std::chrono::milliseconds pause);

    /// Keeps the connection open without a word until the server stops.
    void hold_until_stopped();

private:
    int fd_;
    SSL* tls_;
    const std::atomic<bool>& stopping_;
};

/// What the server does with each request, on the server's thread; the connection closes afterwards.
using Responder = std::function<void(ServerConnection& connection, const ReceivedRequest& request)>;

/// Whether the server speaks plain HTTP or TLS with a freshly generated self-signed certificate.
enum class Wire { Plain, Tls };

/// An HTTP/1.1 server on 127.0.0.1 at a free port, serving one connection at a time on its own thread
/// and recording every request that reaches it.
class LoopbackServer {
public:
    explicit LoopbackServer(Responder responder, Wire wire = Wire::Plain);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// The port the server listens on.
    [[nodiscard]] std::uint16_t port() const { return port_; }

    /// "http://127.0.0.1:PORT" (https for TLS) followed by `path`.
    [[nodiscard]] std::string url(std::string_view path = "/api/gpu-vindrel/submit") const;

    /// The requests received so far.
    [[nodiscard]] std::vector<ReceivedRequest> requests() const;

    /// How many connections were accepted so far.
    [[nodiscard]] std::size_t connections() const { return connections_; }

    /// The PEM text of the server's certificate (TLS only).
    [[nodiscard]] const std::string& certificate_pem() const { return certificate_pem_; }

private:
    void serve();
    void serve_connection(int fd);

    Responder responder_;
    Wire wire_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    SSL_CTX* tls_context_ = nullptr;
    std::string certificate_pem_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

/// A complete response with Content-Length and "Connection: close"; `extra_headers` are whole header lines.
[[nodiscard]] std::string http_response(
    int status, std::string_view reason, std::string_view body, const std::vector<std::string>& extra_headers = {});

/// A responder that answers every request with the same bytes.
[[nodiscard]] Responder reply_with(std::string bytes);

/// A port on 127.0.0.1 that takes connections into its backlog and never answers on them, so an exchange (a TLS
/// handshake included) waits until its own limit ends it.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    /// The port the server listens on.
    [[nodiscard]] std::uint16_t port() const { return port_; }

    /// Waits until a client has connected (the kernel completes the connection unasked) or `timeout` passes.
    [[nodiscard]] bool wait_for_connection(std::chrono::milliseconds timeout) const;

private:
    std::uint16_t port_ = 0;  // before the listener, whose start sets it
    int listener_ = -1;
};

/// Finds a loopback port that nothing listens on.
[[nodiscard]] std::uint16_t unused_port();

/// Clears every proxy variable (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, each also in lower case) for the
/// life of the object and gives the caller's values back afterwards.
class ClearedProxyVariables {
public:
    ClearedProxyVariables();
    ~ClearedProxyVariables();
    ClearedProxyVariables(const ClearedProxyVariables&) = delete;
    ClearedProxyVariables& operator=(const ClearedProxyVariables&) = delete;

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace vindrel::testing
