#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "api/endpoint.hpp"
#include "core/error.hpp"

namespace vindrel {

/// How long the exchange may wait, how much of an answer it reads and whom it trusts; the defaults are
/// the values every submission uses.
struct HttpTransport {
    std::chrono::milliseconds connect_timeout{10'000};      ///< to establish the connection (TLS included)
    std::chrono::milliseconds total_timeout{60'000};        ///< for the whole exchange, redirects included
    std::chrono::seconds low_speed_time{30};                ///< a transfer slower than the limit for this long fails
    long low_speed_bytes_per_sec = 8;                        ///< the slowest transfer tolerated
    std::size_t max_body_bytes = std::size_t{4} << 20;      ///< a longer response body counts as unreadable
    std::string ca_bundle;                                   ///< PEM roots to trust; empty uses the system's store
};

/// One JSON document to post and the credential that goes with it.
struct HttpPost {
    std::string_view endpoint;     ///< URL text as configured
    std::string_view bearer_token; ///< already trimmed; empty sends no Authorization header
    std::string_view body;         ///< sent whole as application/json
};

/// The status code of the final response and its body (empty when reading it failed part-way).
struct HttpResponse {
    long status = 0;
    std::string body;
};

/// Where a connection check reached: the endpoint's scheme and host, and the address and port connected to (a
/// proxy's when one is used); for https the server's certificate was verified in a completed TLS handshake.
struct Reached {
    std::string scheme;   ///< "https" or "http"
    std::string host;     ///< the endpoint's host as the URL names it
    std::string address;  ///< the peer's address, as libcurl reports it
    long port = 0;
};

/// Resolves the endpoint's host, connects to it and, for https, completes a TLS handshake that verifies its
/// certificate, through the proxy a submission would use and within the transport's connection limit; sends
/// no request, no header and no token. Fails with "name resolution failed", "proxy name resolution failed",
/// "proxy setting not usable", "no connection within N s", "connection failed", "TLS handshake failed" or the
/// endpoint's own error, over libcurl's text without any URL's userinfo, the outermost message preceded by the
/// host and ": " when the URL names one.
[[nodiscard]] Result<Reached> check_connection(std::string_view endpoint, const HttpTransport& transport);

/// Whether `post_json` refuses to post `bearer_token` to `endpoint` before sending anything: fails with "the
/// endpoint is not usable" over why, or with the token's refusal that `post_json` gives as its cause (a control
/// character, or plain http to a host other than loopback).
[[nodiscard]] Status check_post(std::string_view endpoint, std::string_view bearer_token);

/// Posts the document over HTTP/1.1 following up to 10 redirects (a loopback endpoint directly, never through
/// a proxy) and returns the final response, or
/// "could not build HTTP client" / "submit request failed" over the client's own error, without any URL's
/// userinfo.
[[nodiscard]] Result<HttpResponse> post_json(const HttpPost& post, const HttpTransport& transport);

}  // namespace vindrel
