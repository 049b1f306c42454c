#include "run/metrics_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stop_token>
#include <thread>

#include "run/metrics.hpp"

namespace vindrel {

struct ConnectionDeadlines {
    using Clock = std::chrono::steady_clock;
    struct Held {
        int fd = -1;
        Clock::time_point due;
    };
    std::chrono::seconds allowed{0};
    std::mutex guard;
    std::condition_variable_any changed;
    std::map<MHD_Connection*, Held> held;  ///< from MHD's start notice to its close notice, which comes before it
                                           ///< closes the socket, so a socket found here is still the connection's
    std::jthread watch;                    ///< last: stopped and joined before what it uses goes
};

namespace {

constexpr std::string_view metrics_path = "/metrics";
// Connections past the limit wait here for a free one; as many again as the limit holds a burst, and past it the
// kernel drops a new connection's first packet, which the client sends again a second later.
constexpr int listen_backlog = 16;

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Answers with `body` (a copy the response frees) and `status`; MHD leaves the body out of a HEAD answer.
MHD_Result respond(MHD_Connection* connection, unsigned status, const std::string& body, const char* content_type,
    const char* allow = nullptr)
{
    void* copy = std::malloc(std::max<std::size_t>(body.size(), 1));
    if (copy == nullptr) {
        return MHD_NO;
    }
    std::memcpy(copy, body.data(), body.size());
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback(body.size(), copy, std::free);
    if (response == nullptr) {
        std::free(copy);
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
    if (allow != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// Runs on the server's thread. It answers at the first call for a request, a request with a body included,
// whose body is then never read.
MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* /*version*/,
    const char* /*upload_data*/, std::size_t* /*upload_data_size*/, void** /*request_state*/)
{
    constexpr const char* plain = "text/plain; charset=utf-8";
    if (url != metrics_path) {
        return respond(connection, MHD_HTTP_NOT_FOUND, "not found: only /metrics is served\n", plain);
    }
    const std::string_view verb = method;
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        return respond(
            connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed: use GET or HEAD\n", plain, "GET, HEAD");
    }
    return respond(connection, MHD_HTTP_OK, published_metrics(*static_cast<MetricsBoard*>(cls)), metrics_content_type);
}

// Runs on its own thread until `stop`: shuts the socket of each connection past its due time, which the server's
// thread then finds closed and closes, whatever the client was sending.
void enforce_deadlines(std::stop_token stop, ConnectionDeadlines& deadlines)
{
    std::unique_lock lock(deadlines.guard);
    while (!stop.stop_requested()) {
        const auto now = ConnectionDeadlines::Clock::now();
        auto next = ConnectionDeadlines::Clock::time_point::max();
        for (auto& [connection, held] : deadlines.held) {
            if (held.due <= now) {
                ::shutdown(held.fd, SHUT_RDWR);
                held.due = ConnectionDeadlines::Clock::time_point::max();  // once is enough
            } else {
                next = std::min(next, held.due);
            }
        }
        const auto sooner = [&] {
            return std::ranges::any_of(deadlines.held, [&](const auto& entry) { return entry.second.due < next; });
        };
        if (next == ConnectionDeadlines::Clock::time_point::max()) {
            deadlines.changed.wait(lock, stop, sooner);
        } else {
            deadlines.changed.wait_until(lock, stop, next, sooner);
        }
    }
}

// Runs on the server's thread when a connection is accepted and when it is closed.
void on_connection(
    void* cls, MHD_Connection* connection, void** /*socket_context*/, MHD_ConnectionNotificationCode notice)
{
    auto& deadlines = *static_cast<ConnectionDeadlines*>(cls);
    const std::lock_guard lock(deadlines.guard);
    if (notice == MHD_CONNECTION_NOTIFY_CLOSED) {
        deadlines.held.erase(connection);
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    deadlines.held[connection] = {.fd = info->connect_fd, .due = ConnectionDeadlines::Clock::now() + deadlines.allowed};
    deadlines.changed.notify_one();
}

// A listening socket bound to the first address `address` resolves to.
Result<int> listen_on(const ListenAddress& address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); error != 0) {
        return fail(error == EAI_SYSTEM ? os_error_text(errno) : std::string(::gai_strerror(error)));
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
    if (fd < 0) {
        return fail(os_error_text(errno));
    }
    const int on = 1;
    // A restarted `run` binds again at once, while the last one's connections still linger.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6) {
        // [::1]:PORT means IPv6 alone, as 127.0.0.1:PORT means IPv4 alone.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, listen_backlog) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(os_error_text(error));
    }
    return fd;
}

std::uint16_t bound_port(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    const in_port_t port = address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                                         : reinterpret_cast<const sockaddr_in*>(&address)->sin_port;
    return ntohs(port);
}

}  // namespace

void publish_metrics(MetricsBoard& board, std::string text)
{
    const std::lock_guard lock(board.guard);
    board.text = std::move(text);
}

std::string published_metrics(MetricsBoard& board)
{
    const std::lock_guard lock(board.guard);
    return board.text;
}

Result<ListenAddress> parse_listen_address(std::string_view text)
{
    ListenAddress out;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") {
            return fail("not HOST:PORT or [IPV6]:PORT");
        }
        out.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) {
            return fail("not HOST:PORT or [IPV6]:PORT");
        }
        out.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const bool decimal = !port.empty() && port.size() <= 5
        && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
    if (out.host.empty() || !decimal || std::stoul(std::string(port)) > 65535) {
        return fail(out.host.empty() ? "no host" : "no port number from 0 to 65535");
    }
    out.port = port;
    return out;
}

Result<MetricsServer> start_metrics_server(
    std::string_view listen, std::shared_ptr<MetricsBoard> board, const MetricsLimits& limits)
{
    const std::string context = "could not listen for metrics on " + std::string(listen);
    auto address = parse_listen_address(listen);
    if (!address) {
        return fail(context, std::move(address.error()));
    }
    auto fd = listen_on(*address);
    if (!fd) {
        return fail(context, std::move(fd.error()));
    }
    MetricsServer server{.board = std::move(board),
        .deadlines = {new ConnectionDeadlines, [](ConnectionDeadlines* d) { delete d; }},
        .port = bound_port(*fd)};
    server.deadlines->allowed = std::chrono::seconds(limits.request_sec);
    server.deadlines->watch = std::jthread(enforce_deadlines, std::ref(*server.deadlines));
    // One thread serves every connection. It polls with poll(): the epoll loop of MHD 0.9 takes a short read for
    // all there is and so misses a close that came with the last data, which kept a request cut short until its
    // deadline. The stop wakes it through a channel of its own: without one, MHD wakes it by shutting the listening
    // socket, which the thread does not watch while every connection is taken, so the stop would wait for one to end.
    // clang-format off: one option and its value a line
    MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr,
        &answer, server.board.get(),
        MHD_OPTION_LISTEN_SOCKET, *fd,
        MHD_OPTION_CONNECTION_LIMIT, limits.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.connections_per_address,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.request_bytes,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, server.deadlines.get(),
        MHD_OPTION_END);
    // clang-format on
    if (daemon == nullptr) {
        ::close(*fd);
        return fail(context, "the HTTP server did not start");
    }
    server.daemon = {daemon, [](MHD_Daemon* d) { MHD_stop_daemon(d); }};
    return server;
}

}  // namespace vindrel
