/*
 * Drives submissions over real sockets against a server on loopback and checks both ends: what the
 * server received and what the caller gets back. The submit helper sends the fixed sample round
 * through a worker pool and an io_context and reduces the outcome to a JSON answer or an error
 * chain. A test typically gives a LoopbackServer a responder that plays one behaviour, submits to
 * its URL and then reads the recorded requests. Two kinds of failure are told apart: an exchange
 * that did not complete, with a general message and its cause, and a final response with a bad
 * status, with a single message. Proxy variables belong to the whole process, so the fixture
 * clears them around each test.
 */
#include "api/submit.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "api/loopback_server.hpp"
#include "api/sample_round.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::reply_with;
using testing::Responder;
using testing::sample_config;
using testing::sample_document;
using testing::sample_gpu_result;
using testing::sample_snapshot;
using testing::ServerConnection;
using testing::Wire;

// Outermost message when a submission is refused before sending or its exchange does not complete.
// The cause follows as the second entry of the chain; the tests check that it is there rather than
// how it is worded.
constexpr const char* request_failed = "submit request failed";

// Short waits for the cases that exercise them, so a stalled exchange ends the test quickly.
HttpTransport quick_transport()
{
    HttpTransport transport;
    transport.connect_timeout = 2s;
    // Connecting to a listening loopback server takes next to no time, so this is the limit that
    // the stalled cases run into, at a cost of about half a second each.
    transport.total_timeout = 500ms;
    return transport;
}

// Runs one submission to completion the way a round does: awaited by a task on one thread while the
// exchange runs on the workers; without a transport, with the production waits and limits.
Result<Json> submit(const AppConfig& config, std::optional<HttpTransport> transport = std::nullopt)
{
    // These locals and the caller's configuration stay alive until both the loop and the pool have
    // finished, so they are valid for as long as the submission can use them.
    const BenchResult result = sample_gpu_result();
    const CpuSnapshot snapshot = sample_snapshot();
    asio::thread_pool pool(1);
    const Workers workers = pool.get_executor();
    asio::io_context main_loop;
    // Written by the coroutine while main_loop runs and read after run() returns, both on this
    // thread, so it needs no lock. It stays empty if the coroutine throws, which is why crash is
    // looked at before it is dereferenced.
    std::optional<Result<SubmitReply>> outcome;
    const auto round = [&]() -> asio::awaitable<void> {
        auto submission = transport ? submit_benchmark(config, result, snapshot, workers, *transport)
                                    : submit_benchmark(config, result, snapshot, workers);
        outcome = co_await std::move(submission);
    };
    std::exception_ptr crash;
    // The completion handler gets the exception that ended the coroutine, or null. It is stored
    // here and rethrown only after the pool has been joined, so that GoogleTest reports it as a
    // failure of the calling test with no worker still running.
    asio::co_spawn(main_loop, round, [&crash](std::exception_ptr error) { crash = error; });
    // A suspended coroutine counts as outstanding work, so run() does not return while the
    // exchange is still going on in the pool. The pool must be joined after this, not before,
    // because the coroutine is waiting for its workers.
    main_loop.run();
    pool.join();
    if (crash) {
        std::rethrow_exception(crash);
    }
    // Two levels are unwrapped: the optional, filled by now, and the Result inside it. A completed
    // exchange goes on to accepted_answer, while a failed one hands its error chain through
    // unchanged.
    return *outcome ? accepted_answer(**outcome) : std::unexpected((*outcome).error());
}

// Gives nullopt for an absent header, so a test can state presence and absence with the same
// comparison. A header sent twice is recorded as a failure and the first value is returned; ASSERT
// is not possible here because it needs a function returning void.
std::optional<std::string> only_header(const ReceivedRequest& request, std::string_view name)
{
    const auto values = request.header_values(name);
    EXPECT_LE(values.size(), 1U) << name;
    return values.empty() ? std::nullopt : std::optional(values.front());
}

// Every test starts from an environment without proxy variables and gets the caller's back afterwards.
class Submit : public ::testing::Test {
private:
    // GoogleTest builds a new fixture object for each test, so this member's lifetime spans
    // exactly one test. A variable that a test sets and leaves behind, such as HTTP_PROXY or
    // NO_PROXY below, therefore does not reach the next one.
    testing::ClearedProxyVariables cleared_;
};

TEST_F(Submit, SendsTheWholeRequestAsItShouldArrive)
{
    LoopbackServer server(reply_with(http_response(200, "OK", R"({"ok":true})")));
    const auto answer = submit(sample_config(server.url()));

    ASSERT_TRUE(answer) << render_chain(answer.error());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*answer, (Json{{"ok", true}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const ReceivedRequest& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/gpu-vindrel/submit");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(only_header(request, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(only_header(request, "User-Agent"), "Vindrel-Native/0.1");
    EXPECT_EQ(only_header(request, "Accept"), "*/*");
    EXPECT_EQ(only_header(request, "Content-Type"), "application/json");
    // A length equal to the document also shows that the body was announced whole and not sent in
    // chunks.
    EXPECT_EQ(only_header(request, "Content-Length"), std::to_string(sample_document.size()));
    // These three must be absent, not merely empty. Without Accept-Encoding the client does not
    // ask for a compressed answer, the sample's empty token gives no credential, and Expect would
    // have the client wait for an interim answer before sending the body.
    EXPECT_EQ(only_header(request, "Accept-Encoding"), std::nullopt);
    EXPECT_EQ(only_header(request, "Authorization"), std::nullopt);
    EXPECT_EQ(only_header(request, "Expect"), std::nullopt);
    EXPECT_EQ(request.body, sample_document);
}

TEST_F(Submit, SendsTheTrimmedTokenAsABearerCredential)
{
    // Trimming covers Unicode white space, so the three bytes of an ideographic space go as one
    // character. A token trimmed down to nothing sends no header at all instead of a bare
    // "Bearer". White space inside the token is kept: "a\tb" arrives with its tab.
    struct Case {
        const char* name;
        std::string token;
        std::optional<std::string> authorization;
    } const cases[] = {
        {"empty", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"Unicode white space only", "\xE3\x80\x80\t\n", std::nullopt},
        {"leading space and trailing line feed", " secret-token\n", "Bearer secret-token"},
        {"ideographic space around", "\xE3\x80\x80tok\xE2\x80\x83", "Bearer tok"},
        {"tab inside is allowed", "a\tb", "Bearer a\tb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so the count of one request below belongs to this case alone.
        LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
        const auto answer = submit(sample_config(server.url(), c.token));
        ASSERT_TRUE(answer) << render_chain(answer.error());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(only_header(requests.front(), "Authorization"), c.authorization);
    }
}

TEST_F(Submit, RefusesABadTokenOrEndpointBeforeSendingAnything)
{
    // One server serves the whole table: a case that got as far as connecting would show in the
    // count after the loop.
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    // Literals such as "abc\x01" "def" are split because a hex escape takes in every hex digit
    // that follows; written as one literal, "d", "e" and "f" would become part of the escape.
    struct Case {
        const char* name;
        std::string endpoint;
        std::string token;
    } const cases[] = {
        {"line feed inside the token", server.url(), "abc\ndef"},
        {"carriage return inside the token", server.url(), "abc\rdef"},
        {"control byte inside the token", server.url(), "abc\x01" "def"},
        {"DEL inside the token", server.url(), "abc\x7f" "def"},
        {"empty endpoint", "", ""},
        {"blank endpoint", "  \n", ""},
        {"no scheme", authority + "/api/gpu-vindrel/submit", ""},
        {"ftp scheme", "ftp://" + authority + "/api/gpu-vindrel/submit", ""},
        {"unknown scheme", "gopher+x://" + authority + "/", ""},
        {"http without a host", "http://", ""},
        {"http with only a port", "http://:" + std::to_string(server.port()) + "/submit", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = submit(sample_config(c.endpoint, c.token));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), request_failed);
        // ASSERT, because the next line reads the second entry and would run past the end of a
        // shorter chain.
        ASSERT_EQ(answer.error().chain.size(), 2U);
        EXPECT_FALSE(answer.error().chain[1].empty());
        // The error must not quote the token. "def" is the part after the refused byte, so finding
        // it would mean that the token's text got into the message. Cases with an empty token have
        // nothing to look for.
        if (!c.token.empty()) {
            EXPECT_EQ(render_chain(answer.error()).find("def"), std::string::npos);
            EXPECT_EQ(render_chain(answer.error()).find("secret"), std::string::npos);
        }
    }
    // Counting connections is stricter than counting requests: the refusal has to come before the
    // client even opens a socket.
    EXPECT_EQ(server.connections(), 0U);
}

TEST_F(Submit, AcceptsAnEndpointWithSurroundingWhiteSpace)
{
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
    const auto answer = submit(sample_config("  " + server.url() + " \n"));
    ASSERT_TRUE(answer) << render_chain(answer.error());
    ASSERT_EQ(server.requests().size(), 1U);
    // The exact path shows that the trailing space and line feed were removed and did not end up
    // encoded in the target.
    EXPECT_EQ(server.requests().front().target, "/api/gpu-vindrel/submit");
}

TEST_F(Submit, SendsATokenOverPlainHttpOnlyToLoopback)
{
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
    const std::string port = std::to_string(server.port());
    // Three ways to name the same server; "LocalHost" shows that the host is matched without
    // regard to case.
    for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
        SCOPED_TRACE(host);
        const auto answer = submit(sample_config("http://" + host + ":" + port + "/submit", "tok"));
        ASSERT_TRUE(answer) << render_chain(answer.error());
        // The server is shared by the three rounds, so the latest request is the last one
        // recorded. The successful answer asserted above means that there is one.
        EXPECT_EQ(only_header(server.requests().back(), "Authorization"), "Bearer tok");
    }
}

// Through a proxy on loopback, a request for another host reaches nobody else, and whether anything
// would have been sent shows at the proxy.
TEST_F(Submit, HonoursTheUpperCaseHttpProxyAndRefusesThePlainTokenThere)
{
    LoopbackServer proxy(reply_with(http_response(200, "OK", R"({"via":"proxy"})")));
    setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
    // An address from a block reserved for documentation: it is not loopback, so the rule for
    // plain http applies, and no real service is meant by it.
    const std::string endpoint = "http://203.0.113.7/api/gpu-vindrel/submit";

    // The refused submission goes first, so that the proxy's connection count can still be
    // compared with zero; the accepted one below then opens a connection.
    const auto refused = submit(sample_config(endpoint, "secret-token"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), request_failed);
    EXPECT_EQ(proxy.connections(), 0U);

    const auto answer = submit(sample_config(endpoint));
    ASSERT_TRUE(answer) << render_chain(answer.error());
    EXPECT_EQ(*answer, (Json{{"via", "proxy"}}));
    ASSERT_EQ(proxy.requests().size(), 1U);
    // A client sends a proxy the full URL in the request line, where a server would get only the
    // path, so this also proves which way the request went.
    EXPECT_EQ(proxy.requests().front().target, endpoint);
    EXPECT_EQ(proxy.requests().front().body, sample_document);
}

// A proxy would read a plain-http token in clear, and the loopback it reaches is not this machine's.
TEST_F(Submit, ReachesALoopbackEndpointDirectlyWhateverTheProxyVariables)
{
    // The proxy and the two servers give different answers, so the JSON that comes back tells
    // which route was taken.
    LoopbackServer proxy(reply_with(http_response(200, "OK", R"({"via":"proxy"})")));
    LoopbackServer server(reply_with(http_response(200, "OK", R"({"via":"server"})")));
    LoopbackServer tls_server(reply_with(http_response(200, "OK", R"({"via":"server"})")), Wire::Tls);
    const testing::TempDir dir;
    testing::write_file(dir.path() / "trusted.pem", tls_server.certificate_pem());
    // The bundle lets the TLS cases get past certificate checking; without it they would fail
    // there and show nothing about the route. The plain http cases use the same transport, where
    // the bundle plays no part.
    HttpTransport trusting;
    trusting.ca_bundle = (dir.path() / "trusted.pem").string();
    struct Case {
        const char* proxy_variable;
        std::string endpoint;
        // A reference, so a case points at one of the servers declared above; they are declared
        // before the table and outlive it.
        const LoopbackServer& reached;
    } const cases[] = {
        {"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(server.port()) + "/submit", server},
        {"http_proxy", "http://localhost:" + std::to_string(server.port()) + "/submit", server},
        {"ALL_PROXY", "http://127.0.0.1:" + std::to_string(server.port()) + "/submit", server},
        {"all_proxy", "http://LOCALHOST:" + std::to_string(server.port()) + "/submit", server},
        {"HTTPS_PROXY", tls_server.url(), tls_server},
        {"ALL_PROXY", tls_server.url(), tls_server},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxy_variable) + " " + c.endpoint);
        setenv(c.proxy_variable, proxy.url("").c_str(), 1);
        const auto answer = submit(sample_config(c.endpoint, "secret-token"), trusting);
        // Removed straight after the submission, so each case runs with a single proxy variable
        // and a result can be put down to that variable.
        unsetenv(c.proxy_variable);
        ASSERT_TRUE(answer) << render_chain(answer.error());
        EXPECT_EQ(*answer, (Json{{"via", "server"}}));
        // Four cases share the plain server and two the TLS one, so their records pile up and only
        // the last request belongs to this case.
        const auto requests = c.reached.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(only_header(requests.back(), "Authorization"), "Bearer secret-token");
    }
    // Connections are checked as well as requests, so an attempt at a tunnel that never became a
    // recorded request would still be noticed.
    EXPECT_EQ(proxy.connections(), 0U);
    EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(Submit, GoesDirectlyToAHostListedInNoProxy)
{
    // Answers 502, so a submission that went through the proxy would fail by itself, before the
    // connection count is looked at.
    LoopbackServer proxy(reply_with(http_response(502, "Bad Gateway", "")));
    LoopbackServer server(reply_with(http_response(200, "OK", "{}")));
    for (const char* proxy_name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
        SCOPED_TRACE(proxy_name);
        setenv(proxy_name, proxy.url("").c_str(), 1);
        setenv("NO_PROXY", "127.0.0.1", 1);
        const auto answer = submit(sample_config(server.url()));
        ASSERT_TRUE(answer) << render_chain(answer.error());
        unsetenv(proxy_name);
    }
    EXPECT_EQ(proxy.connections(), 0U);
    // One request for each of the three variables tried.
    EXPECT_EQ(server.requests().size(), 3U);
}

// The success value when one is expected, otherwise an error whose only message is `message`.
void expect_outcome(const Result<Json>& answer, const std::optional<Json>& expected, const std::string& message)
{
    if (expected) {
        // A failed ASSERT leaves only this helper, so the caller's loop goes on with its next
        // case.
        ASSERT_TRUE(answer) << render_chain(answer.error());
        // Comparing the written text instead of the values also covers key order and number
        // spelling: an answer of {"b":1,"a":2} has to come out as {"a":2,"b":1}.
        EXPECT_EQ(write_compact(*answer), write_compact(*expected));
    } else {
        ASSERT_FALSE(answer);
        // The whole chain is compared, so an HTTP status failure must carry one message and no
        // cause, unlike a failed exchange with its two entries.
        EXPECT_EQ(answer.error().chain, std::vector<std::string>{message});
    }
}

TEST_F(Submit, ReturnsTheAnswerOfA2xxAndFailsOnAnyOtherStatus)
{
    // On success, a body that is one JSON value is returned parsed, and other text is returned
    // whole as a JSON string: {"id":7} x is not cut after its first value, and an empty body gives
    // "". An invalid UTF-8 byte becomes the replacement character. The nesting limit lies between
    // the two bracket cases: 128 levels are parsed, 129 come back as text.
    struct Case {
        const char* name;
        std::string response;
        std::optional<Json> answer;  // expected success value
        // The phrase follows from the status code, so a server's "404 Nope" is reported as Not
        // Found, and the body is written as compact JSON, with text in quotes and escaped. A 3xx
        // with a missing or empty Location has nowhere to go and counts as the final response.
        std::string message;         // expected error message otherwise
    } const cases[] = {
        {"200 object", http_response(200, "OK", R"({"id":7,"ok":true})"), Json{{"id", 7}, {"ok", true}}, ""},
        {"201 array", http_response(201, "Created", "[1,2.5]"), Json::array({1, 2.5}), ""},
        {"299 unregistered success", http_response(299, "Whatever", "\"done\""), Json("done"), ""},
        {"204 without a body", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", Json(""), ""},
        {"keys come back in byte order", http_response(200, "OK", R"({"b":1,"a":2})"), Json{{"a", 2}, {"b", 1}}, ""},
        {"surrounded by white space", http_response(200, "OK", " \r\n{\"id\":7}\n\t "), Json{{"id", 7}}, ""},
        {"JSON followed by text", http_response(200, "OK", R"({"id":7} x)"), Json(R"({"id":7} x)"), ""},
        {"invalid UTF-8", http_response(200, "OK", "ok\xFF"), Json("ok\xEF\xBF\xBD"), ""},
        {"nesting of 128", http_response(200, "OK", std::string(128, '[') + std::string(128, ']')),
            Json::parse(std::string(128, '[') + std::string(128, ']')), ""},
        {"nesting of 129", http_response(200, "OK", std::string(129, '[') + std::string(129, ']')),
            Json(std::string(129, '[') + std::string(129, ']')), ""},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n",
            Json{{"a", 1}}, ""},
        {"401 with a JSON body", http_response(401, "Unauthorized", R"({"error":"bad token","code":401})"),
            std::nullopt, R"(submit failed with HTTP 401 Unauthorized: {"code":401,"error":"bad token"})"},
        {"500 with a text body", http_response(500, "Internal Server Error", "oops"), std::nullopt,
            R"(submit failed with HTTP 500 Internal Server Error: "oops")"},
        {"503 with an empty body", http_response(503, "Service Unavailable", ""), std::nullopt,
            R"(submit failed with HTTP 503 Service Unavailable: "")"},
        {"599 without a phrase", http_response(599, "Custom", "{}"), std::nullopt,
            "submit failed with HTTP 599 <unknown status code>: {}"},
        {"phrase comes from the code, not the server", http_response(404, "Nope", "a\"b\n"), std::nullopt,
            R"(submit failed with HTTP 404 Not Found: "a\"b\n")"},
        {"3xx without a Location", http_response(302, "Found", "moved"), std::nullopt,
            R"(submit failed with HTTP 302 Found: "moved")"},
        {"3xx with an empty Location", http_response(301, "Moved", "x", {"Location: "}), std::nullopt,
            R"(submit failed with HTTP 301 Moved Permanently: "x")"},
        {"1xx before the final answer", "HTTP/1.1 100 Continue\r\n\r\n" + http_response(200, "OK", "[]"),
            Json::array(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(reply_with(c.response));
        expect_outcome(submit(sample_config(server.url())), c.answer, c.message);
    }
}

// A chunked answer: the status line, the body in one chunk, and `trailer` after the last chunk.
std::string chunked_with_trailer(const std::string& status_line, const std::string& body, const std::string& trailer)
{
    // Chunk sizes are written in hexadecimal: the five bytes of "moved" give 5, and a body of 16
    // bytes would give 10.
    std::ostringstream size;
    size << std::hex << body.size();
    // The zero-sized chunk ends the body. Of the two line ends after the trailer, the first closes
    // the trailer line and the second is the empty line that ends the message.
    return status_line + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size.str() + "\r\n" + body
        + "\r\n0\r\n" + trailer + "\r\n\r\n";
}

TEST_F(Submit, TakesNoTrailerForTheStartOfANewResponse)
{
    // The Location header travels in the status line argument, because the helper puts its own
    // headers directly after that text. The trailer has a colon, so it still has the form of a
    // header field although it begins like a status line.
    const std::string moved =
        chunked_with_trailer("HTTP/1.1 307 Temporary Redirect\r\nLocation: /final", "moved", "HTTP/1.1 200 OK: x");
    // Trailer fields come after the body, so their position and not the "HTTP/" prefix has to
    // decide. Going by the prefix alone, the first case would turn a 500 into a 200 and the second
    // a 200 into a 500. The other two repeat this after an earlier head, where a new status line
    // is legitimate once.
    struct Case {
        const char* name;
        Responder responder;
        std::optional<Json> answer;  // expected success value
        std::string message;         // expected error message otherwise
    } const cases[] = {
        {"a failure whose trailer reads like a success",
            reply_with(chunked_with_trailer("HTTP/1.1 500 Internal Server Error", "oops", "HTTP/1.1 200 OK: x")),
            std::nullopt, R"(submit failed with HTTP 500 Internal Server Error: "oops")"},
        {"a success whose trailer reads like a failure",
            reply_with(chunked_with_trailer("HTTP/1.1 200 OK", R"({"a":1})", "HTTP/1.1: 500")), Json{{"a", 1}}, ""},
        {"an informational head, then such a success",
            reply_with("HTTP/1.1 100 Continue\r\n\r\n"
                + chunked_with_trailer("HTTP/1.1 201 Created", "[]", "HTTP/1.1: 500")),
            Json::array(), ""},
        {"a redirect, then such a failure",
            [moved](ServerConnection& connection, const ReceivedRequest& request) {
                // The responder answers both requests of the exchange: the first target gets the
                // redirect, and /final gets the failure whose status must stand.
                connection.send(request.target == "/final"
                        ? chunked_with_trailer("HTTP/1.1 503 Service Unavailable", "later", "HTTP/1.1 200 OK: x")
                        : moved);
            },
            std::nullopt, R"(submit failed with HTTP 503 Service Unavailable: "later")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.responder);
        expect_outcome(submit(sample_config(server.url())), c.answer, c.message);
    }

    // A trailer line without a colon is one that libcurl may refuse itself, after the body; the failure's
    // status stands either way.
    LoopbackServer server(
        reply_with(chunked_with_trailer("HTTP/1.1 500 Internal Server Error", "oops", "HTTP/1.1 200 OK")));
    const auto answer = submit(sample_config(server.url()));
    ASSERT_FALSE(answer);
    // Only the beginning is compared, because the text after the colon depends on whether the body
    // was kept when the trailer was refused.
    EXPECT_TRUE(answer.error().message().starts_with("submit failed with HTTP 500 Internal Server Error: "))
        << render_chain(answer.error());
}

// Redirects to /final on the same server, `hops` times in a row from the first request on.
Responder redirecting(int status, int hops, std::string location)
{
    // The counter lives in the closure, hence mutable, and starts at 0 for each responder made.
    // With hops = 1, the first request sees 0 < 1 and is redirected; the second sees 1 < 1 and
    // gets the final answer.
    return [=, count = 0](ServerConnection& connection, const ReceivedRequest&) mutable {
        if (count++ < hops) {
            connection.send(http_response(status, "Redirect", "", {"Location: " + location}));
        } else {
            connection.send(http_response(200, "OK", R"({"final":true})"));
        }
    };
}

TEST_F(Submit, FollowsRedirectsKeepingThePostExceptForSeeOther)
{
    // By default libcurl changes a POST into a GET after 301 and 302 as well, so the first two
    // rows show that the client keeps the method there on purpose. 307 and 308 keep it by
    // definition.
    struct Case {
        int status;
        const char* method;
    } const cases[] = {{301, "POST"}, {302, "POST"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer server(redirecting(c.status, 1, "/final"));
        const auto answer = submit(sample_config(server.url()));
        ASSERT_TRUE(answer) << render_chain(answer.error());
        EXPECT_EQ(*answer, (Json{{"final", true}}));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(requests[1].target, "/final");
        EXPECT_EQ(requests[1].method, c.method);
        // The view makes this a comparison of text; two plain char pointers would be compared by
        // address. After the change to GET no body may be sent.
        EXPECT_EQ(requests[1].body, c.method == std::string_view("POST") ? sample_document : "");
    }
}

TEST_F(Submit, FollowsTenRedirectsInARowButNotEleven)
{
    {
        LoopbackServer server(redirecting(307, 10, "/again"));
        const auto answer = submit(sample_config(server.url()));
        ASSERT_TRUE(answer) << render_chain(answer.error());
        // The original request plus ten followed redirects make 11; the eleventh request gets the
        // 200.
        EXPECT_EQ(server.requests().size(), 11U);
    }
    {
        LoopbackServer server(redirecting(307, 11, "/again"));
        const auto answer = submit(sample_config(server.url()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), request_failed);
        EXPECT_EQ(answer.error().chain.size(), 2U);
        // Also 11: the eleventh request is answered with the eleventh redirect, which is not
        // followed, so there is no twelfth request. The difference from the case above lies in the
        // outcome, not in the traffic.
        EXPECT_EQ(server.requests().size(), 11U);
    }
}

TEST_F(Submit, KeepsTheTokenOnlyWhileRedirectsStayOnTheSameHost)
{
    // Both names lead to the same server and port, so the host name is the one thing that differs
    // between the cases.
    struct Case {
        const char* name;
        const char* host;
        std::optional<std::string> authorization;
    } const cases[] = {
        {"same host", "127.0.0.1", "Bearer tok"},
        {"another host name", "localhost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = c.host;
        LoopbackServer server([host](ServerConnection& connection, const ReceivedRequest& request) {
            if (request.target == "/next") {
                connection.send(http_response(200, "OK", "{}"));
                return;
            }
            const std::string authority = request.header_values("Host").at(0);
            const std::string port = authority.substr(authority.rfind(':'));
            const std::string location = "Location: http://" + host + port + "/next";
            connection.send(http_response(307, "Temporary Redirect", "", {location}));
        });
        const std::string port = std::to_string(server.port());
        const auto answer = submit(sample_config(server.url(), "tok"));
        ASSERT_TRUE(answer) << render_chain(answer.error());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(only_header(requests[0], "Authorization"), "Bearer tok");
        EXPECT_EQ(only_header(requests[1], "Authorization"), c.authorization);
        // Confirms that the second request really went to the name in the redirect; otherwise the
        // missing credential would prove nothing.
        EXPECT_EQ(only_header(requests[1], "Host"), std::string(c.host) + ":" + port);
    }
}

TEST_F(Submit, FailsTheRequestWhenNoResponseHeadArrives)
{
    // The first three end because the server closes the connection or sends something that is not
    // a response. The last two keep it open until the server stops, so the client's own time limit
    // has to end them.
    struct Case {
        const char* name;
        Responder responder;
    } const cases[] = {
        {"closed without a word", [](ServerConnection&, const ReceivedRequest&) {}},
        {"not HTTP", reply_with("nonsense\r\n\r\n")},
        {"closed inside the head", reply_with("HTTP/1.1 200 OK\r\nContent-Le")},
        {"never answers",
            [](ServerConnection& connection, const ReceivedRequest&) { connection.hold_until_stopped(); }},
        {"stalls after the head", [](ServerConnection& connection, const ReceivedRequest&) {
             // Four of the ten promised bytes arrive after a complete 200 head. Running out of
             // time still fails the request here, whereas a connection closed in mid-body, tested
             // further down, counts as an empty body.
             connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
             connection.hold_until_stopped();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.responder);
        const auto answer = submit(sample_config(server.url(), "secret-token"), quick_transport());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), request_failed);
        ASSERT_EQ(answer.error().chain.size(), 2U);
        EXPECT_EQ(render_chain(answer.error()).find("secret-token"), std::string::npos);
        // Exactly one request: the client must not repeat a POST by itself after a failure, since
        // the server may already have taken the first.
        EXPECT_EQ(server.requests().size(), 1U);
    }
}

TEST_F(Submit, FailsTheRequestWhenNothingListens)
{
    // Nothing listens on this port, so the connection is refused and no test server is needed.
    const auto answer = submit(sample_config("http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), request_failed);
    ASSERT_EQ(answer.error().chain.size(), 2U);
    EXPECT_FALSE(answer.error().chain[1].empty());
}

// The redirect's own head arrived, but the exchange never reached a final response.
TEST_F(Submit, FailsTheRequestWhenARedirectLeadsNowhere)
{
    const std::string closed_port = std::to_string(testing::unused_port());
    // Three dead ends: a port where nobody listens, a scheme other than http or https, and a URL
    // that cannot be parsed. Each names a target, so the 302 is not final, and the failure is that
    // of the exchange instead of "HTTP 302".
    const std::vector<std::string> locations = {
        "http://127.0.0.1:" + closed_port + "/x", "ftp://127.0.0.1:" + closed_port + "/x", "http://[bad"};
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        LoopbackServer server(reply_with(http_response(302, "Found", "moved", {"Location: " + location})));
        const auto answer = submit(sample_config(server.url()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), request_failed);
        EXPECT_EQ(server.requests().size(), 1U);
    }
}

TEST_F(Submit, GivesUpOnATrickleBelowTheLowSpeedLimit)
{
    LoopbackServer server([](ServerConnection& connection, const ReceivedRequest&) {
        // The 200 leading spaces are harmless to JSON but lengthen the transfer, so it is still
        // running when the low-speed limit acts.
        connection.send_slowly(http_response(200, "OK", std::string(200, ' ') + "{}"), 100ms);
    });
    HttpTransport transport;
    // The client gives up after a full second below 1000 bytes per second. The whole answer is far
    // shorter than 1000 bytes, so no second of this transfer can reach the required rate.
    transport.low_speed_time = 1s;
    transport.low_speed_bytes_per_sec = 1000;
    const auto answer = submit(sample_config(server.url()), transport);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), request_failed);
}

TEST_F(Submit, ReadsAnAnswerArrivingByteByByte)
{
    LoopbackServer server([](ServerConnection& connection, const ReceivedRequest&) {
        // The counterpart of the trickle above: slow pieces under the default limits must succeed,
        // and nothing may rely on one read holding a whole header line or JSON value.
        connection.send_slowly(http_response(201, "Created", R"({"id":7})"), 1ms);
    });
    const auto answer = submit(sample_config(server.url()));
    ASSERT_TRUE(answer) << render_chain(answer.error());
    EXPECT_EQ(*answer, (Json{{"id", 7}}));
}

TEST_F(Submit, TreatsABodyThatCannotBeReadWholeAsEmpty)
{
    const auto endless = [](ServerConnection& connection, const ReceivedRequest&) {
        // No length is given, so the body lasts until the connection closes and the client cannot
        // tell its size in advance.
        connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[");
        const std::string chunk(64 * 1024, '1');
        // Offers up to 1024 chunks of 64 KiB, 64 MiB in all. The loop stops as soon as a send
        // fails, which is how the server notices that the client has hung up.
        for (int i = 0; i < 1024 && connection.send(chunk); ++i) {
        }
    };
    // Once a complete head is in, its status decides, and a body cut short is dropped as a whole.
    // The 8 bytes {"id":7} would parse on their own, but 50 were promised, so a 200 yields "" and
    // a 500 reports "" after its phrase. The broken chunk announces 5 bytes and delivers 2.
    struct Case {
        const char* name;
        Responder responder;
        std::optional<Json> answer;
        std::string message;
    } const cases[] = {
        {"closed mid-body after 200", reply_with("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"id\":7}"), Json(""),
            ""},
        {"closed mid-body after 500", reply_with("HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{\"id\":7}"),
            std::nullopt, R"(submit failed with HTTP 500 Internal Server Error: "")"},
        {"broken chunked body", reply_with("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{}"), Json(""),
            ""},
        {"endless body beyond the cap", endless, Json(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.responder);
        const auto answer = submit(sample_config(server.url()));
        if (c.answer) {
            ASSERT_TRUE(answer) << render_chain(answer.error());
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().chain, std::vector<std::string>{c.message});
        }
    }
}

TEST_F(Submit, RejectsAnUntrustedCertificateAndTrustsAConfiguredOne)
{
    LoopbackServer server(reply_with(http_response(200, "OK", R"({"tls":true})")), Wire::Tls);

    // The first attempt uses the default trust, which does not include the test server's own
    // certificate.
    const auto untrusted = submit(sample_config(server.url(), "tok"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message(), request_failed);
    ASSERT_EQ(untrusted.error().chain.size(), 2U);
    EXPECT_TRUE(server.requests().empty());
    // One connection but no request: the client got as far as the TLS handshake and stopped there,
    // so neither the token nor the document was sent.
    EXPECT_EQ(server.connections(), 1U);

    const testing::TempDir dir;
    testing::write_file(dir.path() / "trusted.pem", server.certificate_pem());
    HttpTransport transport;
    // The server's own certificate serves as the bundle. It is the same server as before, so the
    // trust setting is what turns the failure into a success.
    transport.ca_bundle = (dir.path() / "trusted.pem").string();
    const auto answer = submit(sample_config(server.url(), " tok "), transport);
    ASSERT_TRUE(answer) << render_chain(answer.error());
    EXPECT_EQ(*answer, (Json{{"tls", true}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    // Over TLS a client can negotiate HTTP/2 during the handshake; the request is expected to stay
    // with 1.1, as over plain http.
    EXPECT_EQ(requests.front().version, "HTTP/1.1");
    EXPECT_EQ(only_header(requests.front(), "Authorization"), "Bearer tok");
    EXPECT_EQ(requests.front().body, sample_document);
}

TEST(ApiLoopbackHost, KnowsTheLoopbackAddresses)
{
    struct Case {
        const char* host;
        bool loopback;
    } const cases[] = {
        {"localhost", true},
        {"LOCALHOST", true},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"[::1]", true},
        {"::1", true},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"0.0.0.0", false},
        {"[::2]", false},
        {"[::ffff:10.0.0.1]", false},
        {"localhost.example.com", false},
        {"127.0.0.1.example.com", false},
        {"example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_loopback_host(c.host), c.loopback);
    }
}

}  // namespace
}  // namespace vindrel

