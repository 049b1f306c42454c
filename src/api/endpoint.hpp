#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vindrel {

/// The endpoint as it will be requested.
struct Endpoint {
    std::string url;
    std::string scheme;  ///< "https" or "http"
    std::string host;
};

/// Parses the configured URL text as a URL parser reads it (blanks and controls trimmed from both ends, tabs and
/// line breaks removed): an absolute http or https URL with a host, or why not.
[[nodiscard]] std::expected<Endpoint, std::string> parse_endpoint(std::string_view text);

/// Whether `token` may go to `endpoint`: no control character, and over https or plain http to a loopback host.
[[nodiscard]] std::expected<void, std::string> check_token(const Endpoint& endpoint, std::string_view token);

/// True for "localhost" and for IPv4 127.0.0.0/8 or IPv6 ::1 literals (bracketed or not).
[[nodiscard]] bool is_loopback_host(std::string_view host);

/// `text` with every credential that the endpoint or a proxy variable types before its "@", and the userinfo of
/// any URL it quotes, removed.
[[nodiscard]] std::string without_credentials(std::string text, std::string_view endpoint);

}  // namespace vindrel
