#include "api/http_client.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "api/endpoint.hpp"
#include "core/text.hpp"

namespace vindrel {
namespace {

constexpr const char* build_failed = "could not build HTTP client";
constexpr const char* request_failed = "submit request failed";
constexpr const char* endpoint_unusable = "the endpoint is not usable";
constexpr long max_redirects = 10;

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the callbacks learn about the responses of one exchange, redirect responses included.
struct Exchange {
    CURL* handle = nullptr;
    std::size_t max_body_bytes = 0;
    bool head_open = false;  // between a status line and the empty line that ends its head
    long head_status = 0;    // of the latest head; 0 before the first
    bool final_head_complete = false;
    long redirects_at_head = 0;
    std::string body{};
};

// Applies options one after the other and keeps the first failure.
struct OptionSetter {
    CURL* handle;
    CURLcode status = CURLE_OK;

    template <typename Value>
    void operator()(CURLoption option, Value value)
    {
        if (status == CURLE_OK) {
            status = curl_easy_setopt(handle, option, value);
        }
    }
};

CURLcode global_init()
{
    // libcurl's global set-up is not thread-safe by itself; a function-local static runs it exactly once.
    static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
    return status;
}

// libcurl takes the proxy of an http URL only from the lower-case http_proxy; the upper-case name is
// honoured here as well, after the lower-case one and before ALL_PROXY, as for the other schemes.
const char* upper_case_http_proxy(const Endpoint& endpoint)
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    if (endpoint.scheme != "http" || set("http_proxy") != nullptr) {
        return nullptr;
    }
    return set("HTTP_PROXY");
}

// A status line starts a new response only where one can follow: first of all, after an informational
// head, or after a redirect that libcurl has taken since the last head ended. Any other line after a head
// is a chunked trailer, however it begins.
bool starts_response(const Exchange& exchange, std::string_view line)
{
    if (!line.starts_with("HTTP/") || exchange.head_open) {
        return false;
    }
    if (exchange.head_status < 200) {
        return true;
    }
    long redirects = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_REDIRECT_COUNT, &redirects);
    return redirects > exchange.redirects_at_head;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (starts_response(exchange, line)) {
        exchange.body.clear();
        exchange.head_open = true;
        exchange.final_head_complete = false;
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        exchange.head_status = status;
    } else if ((line == "\r\n" || line == "\n") && exchange.head_open) {
        exchange.head_open = false;
        if (exchange.head_status >= 200) {
            exchange.final_head_complete = true;
            curl_easy_getinfo(exchange.handle, CURLINFO_REDIRECT_COUNT, &exchange.redirects_at_head);
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (length > exchange.max_body_bytes - exchange.body.size()) {
        return 0;  // fails the transfer as an unreadable body
    }
    exchange.body.append(data, length);
    return length;
}

CURLcode configure_client(CURL* handle, const HttpTransport& transport, Exchange& exchange, char* error_text)
{
    OptionSetter set{handle};
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "Vindrel-Native/0.1");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    // A moved endpoint still receives the document: 301 and 302 keep the POST and its body, as 307 and
    // 308 do; 303 ("see other") turns into a GET of the named resource as it is meant to.
    set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!transport.ca_bundle.empty()) {
        set(CURLOPT_CAINFO, transport.ca_bundle.c_str());
    }
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transport.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(transport.total_timeout.count()));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(transport.low_speed_time.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, transport.low_speed_bytes_per_sec);
    // libcurl resolves a name on a thread of its own, blocked in getaddrinfo, which nothing interrupts. When
    // a limit above expires it would join that thread at cleanup, so a name server that never answers held
    // the exchange for as long as glibc keeps asking (150 s with one silent server), past every limit here.
    // With a quick exit libcurl detaches the thread instead, which frees its own state once getaddrinfo
    // returns. glibc bounds that: resolv.conf caps timeout at 30 s, attempts at 5 and name servers at 3, and
    // the n-th server waits 30 s << n / 3, so one name is asked for at most 5 x (30 + 20 + 40) s = 450 s; a
    // lookup that times out asks at most two names (as given and with the first search domain). A round that
    // meets such a server ends at the connection limit and `run` waits at least 5 s before the next, so at
    // most 900 s / 15 s = 60 such idle threads live at once (10 with one server and no search domain).
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &exchange);
    return set.status;
}

// The URL and the way to it: the proxy variables as libcurl reads them, with the exceptions below.
void set_target(OptionSetter& set, const Endpoint& endpoint)
{
    set(CURLOPT_URL, endpoint.url.c_str());
    // A loopback endpoint is reached directly, whatever the proxy variables say: a proxy would read a plain
    // http token in clear, and the loopback it reaches is its own, not this machine's.
    if (is_loopback_host(endpoint.host)) {
        set(CURLOPT_PROXY, "");
    } else if (const char* proxy = upper_case_http_proxy(endpoint)) {
        set(CURLOPT_PROXY, proxy);
    }
}

CURLcode configure_request(CURL* handle, const Endpoint& endpoint, const HttpPost& post, curl_slist* headers)
{
    OptionSetter set{handle};
    set_target(set, endpoint);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    set(CURLOPT_POSTFIELDS, post.body.data());
    set(CURLOPT_HTTPHEADER, headers);
    return set.status;
}

// The headers beyond the client's defaults; an empty "Expect:" keeps libcurl from asking for 100-continue.
HeaderList request_headers(std::string_view bearer_token)
{
    HeaderList headers(nullptr, &curl_slist_free_all);
    const auto add = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr && !headers) {
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    const bool complete = add("Content-Type: application/json") && add("Expect:")
        && (bearer_token.empty() || add("Authorization: Bearer " + std::string(bearer_token)));
    if (!complete) {
        headers.reset();
    }
    return headers;
}

// Every text of libcurl reaches an error through here.
std::string curl_error(CURLcode status, const char* error_text, std::string_view endpoint)
{
    return without_credentials(*error_text != '\0' ? error_text : curl_easy_strerror(status), endpoint);
}

// A failure after the final response's head arrived is a failed body read, unless the wait expired or
// libcurl had already moved on to a redirect target.
bool failed_reading_body(CURLcode status, const Exchange& exchange)
{
    if (!exchange.final_head_complete || status == CURLE_OPERATION_TIMEDOUT || status == CURLE_TOO_MANY_REDIRECTS) {
        return false;
    }
    long redirects = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_REDIRECT_COUNT, &redirects);
    return redirects == exchange.redirects_at_head;
}

// The step of the connection a libcurl status and its message point at, for a check that stops after the
// handshake.
std::string connection_step(CURLcode status, std::string_view message, const HttpTransport& transport)
{
    // libcurl refuses a proxy value it cannot use (a scheme it does not know, a port out of range, a broken
    // address) with the codes of a failed name resolution or connection; only its message tells them apart.
    if (message.starts_with("Unsupported proxy")) {
        return "proxy setting not usable";
    }
    switch (status) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "name resolution failed";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "proxy name resolution failed";
    case CURLE_OPERATION_TIMEDOUT:
        return "no connection within " + fixed(std::chrono::duration<double>(transport.connect_timeout).count(), 1) + " s";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
        return "TLS handshake failed";
    case CURLE_ABORTED_BY_CALLBACK:
        return "abandoned because the client is stopping";
    default:
        return "connection failed";
    }
}

}  // namespace

Result<Reached> check_connection(std::string_view endpoint_text, const HttpTransport& transport)
{
    if (const CURLcode status = global_init(); status != CURLE_OK) {
        return fail(build_failed, curl_easy_strerror(status));
    }
    const auto endpoint = parse_endpoint(endpoint_text);
    if (!endpoint) {
        return fail(endpoint_unusable, endpoint.error());
    }
    char error_text[CURL_ERROR_SIZE] = {};
    Exchange exchange{.max_body_bytes = 0};
    const EasyHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        return fail(build_failed, "the HTTP client could not be created");
    }
    exchange.handle = handle.get();
    OptionSetter set{handle.get(), configure_client(handle.get(), transport, exchange, error_text)};
    set_target(set, *endpoint);
    // Stops once the connection (and for https the verified handshake) stands: nothing is sent over it.
    set(CURLOPT_CONNECT_ONLY, 1L);
    if (set.status != CURLE_OK) {
        return fail(build_failed, curl_error(set.status, error_text, endpoint_text));
    }
    const CURLcode status = curl_easy_perform(handle.get());
    if (status != CURLE_OK) {
        std::string message = curl_error(status, error_text, endpoint_text);
        std::string step = endpoint->host + ": " + connection_step(status, message, transport);
        return fail(std::move(step), std::move(message));
    }
    Reached reached{.scheme = endpoint->scheme, .host = endpoint->host, .address = {}, .port = 0};
    char* address = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address != nullptr) {
        reached.address = address;
    }
    curl_easy_getinfo(handle.get(), CURLINFO_PRIMARY_PORT, &reached.port);
    return reached;
}

Status check_post(std::string_view endpoint_text, std::string_view bearer_token)
{
    const auto endpoint = parse_endpoint(endpoint_text);
    if (!endpoint) {
        return fail(endpoint_unusable, endpoint.error());
    }
    if (const auto token = check_token(*endpoint, bearer_token); !token) {
        return fail(token.error());
    }
    return {};
}

Result<HttpResponse> post_json(const HttpPost& post, const HttpTransport& transport)
{
    if (const CURLcode status = global_init(); status != CURLE_OK) {
        return fail(build_failed, curl_easy_strerror(status));
    }
    // Declared before the handle, so that everything the handle points to outlives it.
    char error_text[CURL_ERROR_SIZE] = {};
    Exchange exchange{.max_body_bytes = transport.max_body_bytes};
    HeaderList headers(nullptr, &curl_slist_free_all);
    const EasyHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        return fail(build_failed, "the HTTP client could not be created");
    }
    exchange.handle = handle.get();
    if (const CURLcode status = configure_client(handle.get(), transport, exchange, error_text); status != CURLE_OK) {
        return fail(build_failed, curl_error(status, error_text, post.endpoint));
    }

    const auto endpoint = parse_endpoint(post.endpoint);
    if (!endpoint) {
        return fail(request_failed, endpoint.error());
    }
    if (const auto token = check_token(*endpoint, post.bearer_token); !token) {
        return fail(request_failed, token.error());
    }
    headers = request_headers(post.bearer_token);
    if (!headers) {
        return fail(request_failed, "out of memory building the request headers");
    }
    if (const CURLcode status = configure_request(handle.get(), *endpoint, post, headers.get()); status != CURLE_OK) {
        return fail(request_failed, curl_error(status, error_text, post.endpoint));
    }

    const CURLcode status = curl_easy_perform(handle.get());
    if (status == CURLE_OK) {
        // libcurl accepts a head cut off by the end of the connection; without its blank line it is no head.
        if (!exchange.final_head_complete) {
            return fail(request_failed, "the connection closed before the response head was complete");
        }
        long code = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
        return HttpResponse{code, std::move(exchange.body)};
    }
    if (failed_reading_body(status, exchange)) {
        return HttpResponse{exchange.head_status, {}};
    }
    return fail(request_failed, curl_error(status, error_text, post.endpoint));
}

}  // namespace vindrel
