#include "run/metrics_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <microhttpd.h>

#include <gtest/gtest.h>

#include "run/metrics.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a scraper may wait for its answer in the tests of what clients hold: generous for a loaded machine,
// and well below the 5 s a connection has for its request, the 10 s and more that such clients held the server.
constexpr auto scrape_bound = 3s;

struct Reply {
    long status = 0;
    std::string body;
    std::string headers;
    CURLcode code = CURLE_OK;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request with a real HTTP client, straight to the server (no proxy).
Reply request(const std::string& url, const std::string& method, const std::string& extra_header = {},
    std::chrono::milliseconds timeout = 10s)
{
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = extra_header.empty() ? nullptr : curl_slist_append(nullptr, extra_header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x=1");
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// A scrape from 127.0.0.1 that gives up after `scrape_bound`.
Reply scrape(std::uint16_t port)
{
    return request("http://127.0.0.1:" + std::to_string(port) + "/metrics", "GET", {}, scrape_bound);
}

// A client's socket, closed when this goes.
struct Socket {
    int fd = -1;
    explicit Socket(int descriptor)
        : fd(descriptor)
    {
    }
    Socket(Socket&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Socket& operator=(Socket&&) = delete;
    ~Socket()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A connection to 127.0.0.1:`port` from `source`, another loopback address standing for another host.
Socket connect_from(const char* source, std::uint16_t port)
{
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = client.fd >= 0 && ::bind(client.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
        && ::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    EXPECT_TRUE(connected) << "from " << source << ": " << std::strerror(errno);
    return client;
}

// Sends `text`, whether or not the server still has the connection.
void send_text(const Socket& client, std::string_view text)
{
    ::send(client.fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// What the server sends on `client` until `done` says it is all, it closes the connection, or `give_up` comes.
template <typename Done>
std::string receive(const Socket& client, Clock::time_point give_up, Done done)
{
    std::string got;
    char buffer[4096];
    while (!done(got) && Clock::now() < give_up) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
        pollfd readable{.fd = client.fd, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
            continue;
        }
        const ssize_t count = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

// When the server closed `client`, reading what it sent before; nothing if it had not by `give_up`.
std::optional<Clock::time_point> wait_for_close(const Socket& client, Clock::time_point give_up)
{
    receive(client, give_up, [](const std::string&) { return false; });
    pollfd readable{.fd = client.fd, .events = POLLIN, .revents = 0};
    char byte = 0;
    if (::poll(&readable, 1, 0) == 1 && ::recv(client.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        return Clock::now();
    }
    return std::nullopt;
}

// Clients that never finish their request: each has sent a request line and sends one more header line every
// `period`, more often than any timeout that counts from a connection's last data, until this is stopped.
std::jthread trickle(const std::vector<Socket>& clients, std::chrono::milliseconds period)
{
    for (const Socket& client : clients) {
        send_text(client, "GET /metrics HTTP/1.1\r\n");
    }
    return std::jthread([&clients, period](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(period);
            for (const Socket& client : clients) {
                send_text(client, "X-Slow: 1\r\n");
            }
        }
    });
}

TEST(MetricsServer, ServesOnlyGetAndHeadOfMetrics)
{
    auto board = std::make_shared<MetricsBoard>();
    publish_metrics(*board, "# HELP a b\n# TYPE a gauge\na 1\n");
    auto server = start_metrics_server("127.0.0.1:0", board);
    ASSERT_TRUE(server) << server.error().message();
    ASSERT_NE(server->port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port);

    const Reply got = request(base + "/metrics", "GET");
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "# HELP a b\n# TYPE a gauge\na 1\n");
    EXPECT_NE(got.headers.find(std::string("Content-Type: ") + metrics_content_type), std::string::npos) << got.headers;

    // The next scrape gets what was published since.
    publish_metrics(*board, "a 2\n");
    EXPECT_EQ(request(base + "/metrics?x=1", "GET").body, "a 2\n");

    const Reply head = request(base + "/metrics", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    struct Case {
        const char* path;
        const char* method;
        long status;
    };
    for (const Case& c : {Case{"/", "GET", 404}, Case{"/metrics/", "GET", 404}, Case{"/other", "POST", 404},
             Case{"/metrics", "POST", 405}, Case{"/metrics", "PUT", 405}, Case{"/metrics", "DELETE", 405},
             Case{"/metrics", "OPTIONS", 405}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Reply reply = request(base + c.path, c.method);
        EXPECT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 405) {
            EXPECT_NE(reply.headers.find("Allow: GET, HEAD"), std::string::npos) << reply.headers;
        }
    }
}

TEST(MetricsServer, RefusesARequestLargerThanItsLimit)
{
    auto board = std::make_shared<MetricsBoard>();
    publish_metrics(*board, "a 1\n");
    auto server
        = start_metrics_server("127.0.0.1:0", board, {.connections = 4, .request_bytes = 4096, .request_sec = 2});
    ASSERT_TRUE(server);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port) + "/metrics";
    const Reply big = request(url, "GET", "X-Filler: " + std::string(8192, 'x'));
    EXPECT_TRUE(big.code != CURLE_OK || big.status >= 400) << big.status;
    EXPECT_EQ(request(url, "GET").body, "a 1\n") << "the server still answers";
}

// More clients from one host than there are connections, each trickling its request, leave a scraper on another
// host room all the same.
TEST(MetricsServer, OneAddressCannotTakeEveryConnection)
{
    auto board = std::make_shared<MetricsBoard>();
    publish_metrics(*board, "a 1\n");
    auto server = start_metrics_server("127.0.0.1:0", board);
    ASSERT_TRUE(server);
    std::vector<Socket> slow;
    for (unsigned i = 0; i < MetricsLimits{}.connections + 2; ++i) {
        slow.push_back(connect_from("127.0.0.2", server->port));
    }
    const std::jthread trickling = trickle(slow, 200ms);

    const Reply got = scrape(server->port);
    EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.body, "a 1\n");
}

// Clients from several hosts that together take every connection, each trickling its request, lose their
// connections at their deadline, and a scraper waiting meanwhile gets its answer.
TEST(MetricsServer, ClosesConnectionsThatTrickleTheirRequestAtTheirDeadline)
{
    const MetricsLimits limits{.request_sec = 1};
    auto board = std::make_shared<MetricsBoard>();
    publish_metrics(*board, "a 1\n");
    auto server = start_metrics_server("127.0.0.1:0", board, limits);
    ASSERT_TRUE(server);
    const auto started = Clock::now();
    std::vector<Socket> slow;
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (unsigned i = 0; i < limits.connections_per_address; ++i) {
            slow.push_back(connect_from(host, server->port));
        }
    }
    ASSERT_EQ(slow.size(), limits.connections);
    const std::jthread trickling = trickle(slow, 100ms);

    const Reply got = scrape(server->port);
    EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.body, "a 1\n");
    for (const Socket& client : slow) {
        const auto closed = wait_for_close(client, started + scrape_bound);
        ASSERT_TRUE(closed) << "a connection trickling its request outlived its deadline";
        EXPECT_GE(*closed - started, std::chrono::seconds(limits.request_sec));
    }
}

// Requests cut short by clients that are gone, from several hosts and more than there are connections, free
// their connections at once.
TEST(MetricsServer, ARequestCutShortFreesItsConnectionAtOnce)
{
    auto board = std::make_shared<MetricsBoard>();
    publish_metrics(*board, "a 1\n");
    auto server = start_metrics_server("127.0.0.1:0", board);
    ASSERT_TRUE(server);
    const char* const hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    for (unsigned i = 0; i < MetricsLimits{}.connections + 4; ++i) {
        {
            // Closed right after its data, so that the two arrive together.
            const Socket client = connect_from(hosts[i % std::size(hosts)], server->port);
            send_text(client, "GET /met");
        }
        std::this_thread::sleep_for(10ms);
    }

    const Reply got = scrape(server->port);
    EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.body, "a 1\n");
}

// Stopping does not wait for the clients: with every connection taken and one more waiting, the server stops at
// once and closes them.
TEST(MetricsServer, StopsAtOnceWithEveryConnectionTaken)
{
    const MetricsLimits limits;
    auto started = start_metrics_server("127.0.0.1:0", std::make_shared<MetricsBoard>(), limits);
    ASSERT_TRUE(started);
    std::optional<MetricsServer> server(std::move(*started));
    std::vector<Socket> idle;
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        for (unsigned i = 0; i < limits.connections_per_address; ++i) {
            idle.push_back(connect_from(host, server->port));
        }
    }
    ASSERT_GT(idle.size(), limits.connections);
    // The kernel completes a connection before the server takes it: wait until the server holds all it may.
    const auto taking = Clock::now();
    while (MHD_get_daemon_info(server->daemon.get(), MHD_DAEMON_INFO_CURRENT_CONNECTIONS)->num_connections
            < limits.connections
        && Clock::now() - taking < scrape_bound) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(MHD_get_daemon_info(server->daemon.get(), MHD_DAEMON_INFO_CURRENT_CONNECTIONS)->num_connections,
        limits.connections);

    const auto stopping = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - stopping, 2s);
    for (const Socket& client : idle) {
        EXPECT_TRUE(wait_for_close(client, Clock::now() + 1s)) << "a connection outlived the server";
    }
}

TEST(MetricsServer, ListensOnIpv6Loopback)
{
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    const bool has_ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    if (!has_ipv6) {
        GTEST_SKIP() << "this host has no IPv6 loopback";
    }
    auto board = std::make_shared<MetricsBoard>();
    publish_metrics(*board, "a 1\n");
    auto server = start_metrics_server("[::1]:0", board);
    ASSERT_TRUE(server) << server.error().message();
    EXPECT_EQ(request("http://[::1]:" + std::to_string(server->port) + "/metrics", "GET").body, "a 1\n");
}

TEST(MetricsServer, AnAddressInUseOrMalformedIsAnErrorNamingIt)
{
    auto board = std::make_shared<MetricsBoard>();
    auto first = start_metrics_server("127.0.0.1:0", board);
    ASSERT_TRUE(first);
    const std::string taken = "127.0.0.1:" + std::to_string(first->port);
    const auto second = start_metrics_server(taken, board);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain,
        (std::vector<std::string>{"could not listen for metrics on " + taken, "Address already in use (os error 98)"}));

    for (const char* bad : {"", "9464", "127.0.0.1", "127.0.0.1:", ":9464", "127.0.0.1:65536", "127.0.0.1:x",
             "::1:9464", "[::1]9464", "[::1]:", "[]:9464", "127.0.0.1:-1"}) {
        SCOPED_TRACE(bad);
        const auto refused = start_metrics_server(bad, board);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "could not listen for metrics on " + std::string(bad));
        EXPECT_EQ(refused.error().chain.size(), 2U);
    }
    const auto parsed = parse_listen_address("[::1]:9464");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, "::1");
    EXPECT_EQ(parsed->port, "9464");
}

}  // namespace
}  // namespace vindrel
