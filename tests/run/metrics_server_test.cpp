#include "run/metrics_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "run/metrics.hpp"

namespace vindrel {
namespace {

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
Reply request(const std::string& url, const std::string& method, const std::string& extra_header = {})
{
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = extra_header.empty() ? nullptr : curl_slist_append(nullptr, extra_header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10'000L);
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
    auto server = start_metrics_server("127.0.0.1:0", board, {.connections = 4, .request_bytes = 4096, .idle_sec = 2});
    ASSERT_TRUE(server);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port) + "/metrics";
    const Reply big = request(url, "GET", "X-Filler: " + std::string(8192, 'x'));
    EXPECT_TRUE(big.code != CURLE_OK || big.status >= 400) << big.status;
    EXPECT_EQ(request(url, "GET").body, "a 1\n") << "the server still answers";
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
