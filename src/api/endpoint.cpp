#include "api/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include <curl/curl.h>

namespace vindrel {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

bool is_c0_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// URL text as a URL parser sees it: C0 controls and spaces trimmed from both ends, tabs and line breaks
// removed everywhere.
std::string url_input(std::string_view text)
{
    while (!text.empty() && is_c0_or_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_c0_or_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string out;
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

std::expected<std::string, std::string> url_part(CURLU* url, CURLUPart part)
{
    char* raw = nullptr;
    const CURLUcode status = curl_url_get(url, part, &raw, 0);
    const CurlText text(raw, &curl_free);
    if (status != CURLUE_OK) {
        return std::unexpected(curl_url_strerror(status));
    }
    return std::string(text.get());
}

// The userinfo of a URL as it was typed: everything before its last "@", after the scheme if it has one. A
// password holding "/" or "@" is taken whole, where a URL parser would split it and leave the rest in sight.
std::string_view typed_userinfo(std::string_view url)
{
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        url.remove_prefix(scheme_end + 3);
    }
    const auto at = url.rfind('@');
    return at == std::string_view::npos ? std::string_view() : url.substr(0, at);
}

void erase_all(std::string& text, const std::string& part)
{
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(std::string_view text)
{
    const UrlHandle url(curl_url(), &curl_url_cleanup);
    if (!url) {
        return std::unexpected("out of memory parsing the endpoint URL");
    }
    const std::string input = url_input(text);
    if (const CURLUcode status = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_URLENCODE);
        status != CURLUE_OK) {
        return std::unexpected(std::string("the endpoint is not an absolute URL: ") + curl_url_strerror(status));
    }
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto full = url_part(url.get(), CURLUPART_URL);
    if (!scheme || !host || !full || host->empty()) {
        return std::unexpected("the endpoint URL has no host");
    }
    if (*scheme != "https" && *scheme != "http") {
        return std::unexpected("the endpoint scheme " + *scheme + " is neither https nor http");
    }
    return Endpoint{std::move(*full), std::move(*scheme), std::move(*host)};
}

// The one place that decides whether a token may go to an endpoint: a post refuses what this refuses before it
// sends anything, and a check of the configuration gives the same reason through `check_post`.
std::expected<void, std::string> check_token(const Endpoint& endpoint, std::string_view token)
{
    if (token.empty()) {
        return {};
    }
    const bool control = std::any_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
    if (control) {
        return std::unexpected("the auth token holds a control character, which a header value cannot carry");
    }
    if (endpoint.scheme == "http" && !is_loopback_host(endpoint.host)) {
        return std::unexpected(
            "the auth token is sent only over https, or over http to a loopback address; the endpoint is plain http");
    }
    return {};
}

// The text with no credential left in it. libcurl quotes the URLs it refuses, a proxy's included, userinfo and
// all: whatever the endpoint or a proxy variable types before its "@" goes wherever it appears (a value without
// a scheme too), and so does the userinfo of any other URL the text quotes.
std::string without_credentials(std::string text, std::string_view endpoint)
{
    std::vector<std::string_view> typed{endpoint};
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (const char* value = std::getenv(name)) {
            typed.emplace_back(value);
        }
    }
    for (const std::string_view url : typed) {
        if (const std::string_view userinfo = typed_userinfo(url); !userinfo.empty()) {
            erase_all(text, std::string(userinfo) + "@");
        }
    }
    for (auto start = text.find("://"); start != std::string::npos; start = text.find("://", start)) {
        start += 3;
        const auto end = std::min(text.find_first_of("/?#\\'\" \t\r\n<>", start), text.size());
        if (const auto at = std::string_view(text).substr(start, end - start).rfind('@'); at != std::string_view::npos) {
            text.erase(start, at + 1);
        }
    }
    return text;
}

bool is_loopback_host(std::string_view host)
{
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost") {
        return true;
    }
    if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') {
        lower = lower.substr(1, lower.size() - 2);
    }
    in_addr v4{};
    if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, lower.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace vindrel
