// The endpoint check of `vindrel doctor` against servers of its own on the loopback interface.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/http_client.hpp"
#include "api/loopback_server.hpp"
#include "commands/doctor.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::LoopbackServer;
using testing::reply_with;
using testing::unused_port;
using testing::Wire;

AppConfig config_for(std::string endpoint)
{
    AppConfig config;
    config.api.endpoint = std::move(endpoint);
    config.api.auth_token = "secret-token";
    return config;
}

// Sets an environment variable for the life of the object, as the proxy variables reach libcurl.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(CheckEndpoint, VerifiesTheHandshakeAndSendsNothing)
{
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")), Wire::Tls);
    const testing::TempDir dir;
    testing::write_file(dir.path() / "trusted.pem", server.certificate_pem());
    HttpTransport transport;
    transport.ca_bundle = (dir.path() / "trusted.pem").string();

    const CheckLine trusted = check_endpoint(config_for(server.url()), transport);
    EXPECT_EQ(trusted,
        (CheckLine{Verdict::Ok, "endpoint",
            "127.0.0.1: resolved, connected to 127.0.0.1:" + std::to_string(server.port())
                + " and verified its TLS certificate"}));

    const CheckLine untrusted = check_endpoint(config_for(server.url()), HttpTransport{});
    EXPECT_EQ(untrusted.verdict, Verdict::Fail);
    EXPECT_TRUE(untrusted.detail.starts_with("127.0.0.1: TLS handshake failed: ")) << untrusted.detail;

    EXPECT_EQ(server.connections(), 2U);
    EXPECT_TRUE(server.requests().empty());
}

TEST(CheckEndpoint, NamesTheStepThatFailed)
{
    const std::uint16_t closed = unused_port();
    struct Case {
        const char* name;
        std::string endpoint;
        std::string starts;
    } const cases[] = {
        {"nothing listens", "https://127.0.0.1:" + std::to_string(closed) + "/submit", "127.0.0.1: connection failed: "},
        {"a name that never resolves", "https://vindrel.invalid/submit", "vindrel.invalid: name resolution failed: "},
        {"not a URL", "api.example.org/submit", "the endpoint is not usable: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTransport transport;
        transport.connect_timeout = 5s;
        const CheckLine line = check_endpoint(config_for(c.endpoint), transport);
        EXPECT_EQ(line.verdict, Verdict::Fail);
        EXPECT_TRUE(line.detail.starts_with(c.starts)) << line.detail;
    }
}

TEST(CheckEndpoint, AHandshakeThatNeverEndsStopsAtTheConnectionLimit)
{
    const testing::SilentServer listener;
    HttpTransport transport;
    transport.connect_timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    const CheckLine line
        = check_endpoint(config_for("https://127.0.0.1:" + std::to_string(listener.port()) + "/submit"), transport);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(line.verdict, Verdict::Fail);
    EXPECT_TRUE(line.detail.starts_with("127.0.0.1: no connection within 1.0 s: ")) << line.detail;
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 10s);
}

TEST(CheckEndpoint, GoesThroughTheProxyARoundWouldUse)
{
    // The endpoint's name never resolves, so only a connection to the proxy can be what failed.
    const std::uint16_t closed = unused_port();
    const ScopedVariable proxy("https_proxy", "http://127.0.0.1:" + std::to_string(closed));
    const CheckLine line = check_endpoint(config_for("https://vindrel.invalid/submit"), HttpTransport{});
    EXPECT_EQ(line.verdict, Verdict::Fail);
    EXPECT_TRUE(line.detail.starts_with("vindrel.invalid: connection failed: ")) << line.detail;
    EXPECT_NE(line.detail.find(std::to_string(closed)), std::string::npos) << line.detail;
}

TEST(CheckEndpoint, FailsWhereEverySubmissionIsRefusedAndConnectsNowhere)
{
    // The server is the proxy of plain http endpoints as well, so that a check that connected would reach it.
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
    const ScopedVariable proxy("http_proxy", server.url(""));
    struct Case {
        const char* name;
        std::string endpoint;
        std::string token;
        std::string reason;
    } const cases[] = {
        {"a line feed inside the token", server.url(), "secret\ntoken",
            "the auth token holds a control character, which a header value cannot carry"},
        {"a token over plain http to another host", "http://results.example.test/submit", "secret-token",
            "the auth token is sent only over https, or over http to a loopback address; the endpoint is plain http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config = config_for(c.endpoint);
        config.api.auth_token = c.token;
        const CheckLine line = check_endpoint(config, HttpTransport{});
        EXPECT_EQ(line, (CheckLine{Verdict::Fail, "endpoint", c.reason + "; every submission is refused"}))
            << check_text(line);
        // A submission refuses it for the same reason, under its own outermost message.
        const auto posted = post_json(HttpPost{c.endpoint, c.token, "{}"}, HttpTransport{});
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().chain, (std::vector<std::string>{"submit request failed", c.reason}));
    }
    EXPECT_EQ(server.connections(), 0U);

    // The token is checked as a submission trims it.
    AppConfig trimmed = config_for(server.url());
    trimmed.api.auth_token = "  secret-token\n";
    EXPECT_EQ(check_endpoint(trimmed, HttpTransport{}).verdict, Verdict::Ok);
}

TEST(ProxyCredentials, NeverShowInAnErrorAndTheFailedStepIsNamed)
{
    const testing::ClearedProxyVariables cleared;
    const std::string closed = std::to_string(unused_port());
    const std::string https_endpoint = "https://results.example.test/submit";
    struct Case {
        const char* variable;
        std::string value;
        std::string endpoint;
        std::string step;
        std::string shown;  // what the error still says about the proxy
    } const cases[] = {
        {"HTTPS_PROXY", "foo://u:S3cr3tPw@127.0.0.1:1", https_endpoint, "proxy setting not usable", "'foo://127.0.0.1:1'"},
        {"HTTPS_PROXY", "http://u:S3cr3tPw@127.0.0.1:99999", https_endpoint, "proxy setting not usable",
            "'http://127.0.0.1:99999'"},
        {"HTTPS_PROXY", "http://u:S3cr3tPw@[::1", https_endpoint, "proxy setting not usable", "'http://[::1'"},
        {"HTTPS_PROXY", "u:S3cr3tPw@127.0.0.1:99999", https_endpoint, "proxy setting not usable", "'127.0.0.1:99999'"},
        {"HTTPS_PROXY", "http://u:S3/cr@t@127.0.0.1:99999", https_endpoint, "proxy setting not usable",
            "'http://127.0.0.1:99999'"},
        {"HTTP_PROXY", "http://u:S3cr3tPw@127.0.0.1:99999", "http://results.example.test/submit",
            "proxy setting not usable", "'http://127.0.0.1:99999'"},
        {"HTTPS_PROXY", "u:S3cr3tPw@127.0.0.1:" + closed, https_endpoint, "connection failed", "port " + closed},
        {"HTTPS_PROXY", "http://u:S3cr3tPw@127.0.0.1:" + closed, "https://eu:EndpointPw@results.example.test/submit",
            "connection failed", "port " + closed},
    };
    HttpTransport transport;
    transport.connect_timeout = 5s;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        const ScopedVariable proxy(c.variable, c.value);
        const auto checked = check_connection(c.endpoint, transport);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), "results.example.test: " + c.step);
        const auto posted = post_json(HttpPost{c.endpoint, "", "{}"}, transport);
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().message(), "submit request failed");
        for (const std::string& shown : {render_chain(checked.error()), render_chain(posted.error())}) {
            EXPECT_EQ(shown.find('@'), std::string::npos) << shown;
            EXPECT_EQ(shown.find("S3"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("Pw"), std::string::npos) << shown;
            EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        }
    }
}

TEST(CheckEndpoint, PlainHttpAndSubmissionOff)
{
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
    EXPECT_EQ(check_endpoint(config_for(server.url()), HttpTransport{}),
        (CheckLine{Verdict::Ok, "endpoint",
            "127.0.0.1: resolved and connected to 127.0.0.1:" + std::to_string(server.port()) + " over plain http"}));
    EXPECT_TRUE(server.requests().empty());

    AppConfig off = config_for(server.url());
    off.api.submit = false;
    EXPECT_EQ(check_endpoint(off, HttpTransport{}),
        (CheckLine{Verdict::Ok, "endpoint", "not checked: submission is off in the configuration"}));
}

}  // namespace
}  // namespace vindrel
