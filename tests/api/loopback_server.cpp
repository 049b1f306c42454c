#include "api/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace vindrel::testing {
namespace {

constexpr std::size_t max_request_bytes = 1 << 20;
constexpr const char* proxy_variables[] = {
    "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};
constexpr auto poll_interval = std::chrono::milliseconds(10);

bool same_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

void set_socket_timeouts(int fd)
{
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

int listen_on_loopback(std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("listening on 127.0.0.1 failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void add_extension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        throw std::runtime_error("building a certificate extension failed");
    }
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A context serving a new self-signed certificate for 127.0.0.1 and localhost; its PEM goes to `pem`.
SSL_CTX* self_signed_context(std::string& pem)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!key || !certificate) {
        throw std::runtime_error("generating a key failed");
    }
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(std::time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* common_name = reinterpret_cast<const unsigned char*>("127.0.0.1");
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), NID_subject_key_identifier, "hash");
    add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("signing the certificate failed");
    }

    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    pem.assign(data, static_cast<std::size_t>(size));

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, certificate.get()) != 1
        || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("setting up the TLS context failed");
    }
    return context;
}

// Reads from the connection into `buffer`; false at the end of the stream or on an error.
bool read_more(int fd, SSL* tls, std::string& buffer)
{
    char chunk[4096];
    const long got = tls != nullptr ? SSL_read(tls, chunk, sizeof chunk) : recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<ReceivedRequest> read_request(int fd, SSL* tls)
{
    std::string buffer;
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > max_request_bytes || !read_more(fd, tls, buffer)) {
            return std::nullopt;
        }
    }

    ReceivedRequest request;
    std::string_view head(buffer.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto last_space = request_line.rfind(' ');
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
    request.version = request_line.substr(last_space + 1);
    std::size_t content_length = 0;
    for (std::size_t start = line_end == std::string_view::npos ? head.size() : line_end + 2; start < head.size();) {
        auto end = head.find("\r\n", start);
        end = end == std::string_view::npos ? head.size() : end;
        const std::string_view line = head.substr(start, end - start);
        const auto colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? "" : trim_blanks(line.substr(colon + 1));
        request.headers.emplace_back(name, value);
        if (same_name(name, "Content-Length")) {
            std::from_chars(value.data(), value.data() + value.size(), content_length);
        }
        start = end + 2;
    }

    const std::size_t body_start = head_end + 4;
    while (buffer.size() - body_start < content_length) {
        if (buffer.size() > max_request_bytes || !read_more(fd, tls, buffer)) {
            return std::nullopt;
        }
    }
    request.body = buffer.substr(body_start, content_length);
    return request;
}

}  // namespace

std::vector<std::string> ReceivedRequest::header_values(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

ServerConnection::ServerConnection(int fd, SSL* tls, const std::atomic<bool>& stopping)
    : fd_(fd)
    , tls_(tls)
    , stopping_(stopping)
{
}

bool ServerConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const long sent = tls_ != nullptr ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                                          : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool ServerConnection::send_slowly(std::string_view bytes, std::chrono::milliseconds pause)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (stopping_ || !send(bytes.substr(i, 1))) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

void ServerConnection::hold_until_stopped()
{
    while (!stopping_) {
        std::this_thread::sleep_for(poll_interval);
    }
}

LoopbackServer::LoopbackServer(Responder responder, Wire wire)
    : responder_(std::move(responder))
    , wire_(wire)
{
    if (wire_ == Wire::Tls) {
        tls_context_ = self_signed_context(certificate_pem_);
    }
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    stopping_ = true;
    thread_.join();
    close(listener_);
    SSL_CTX_free(tls_context_);
}

std::string LoopbackServer::url(std::string_view path) const
{
    return std::string(wire_ == Wire::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_)
        + std::string(path);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::serve()
{
    // A client that hangs up mid-response must show up as a failed write, not end the test process;
    // blocking the signal in this thread alone leaves the process's own disposition alone.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(poll_interval.count())) <= 0) {
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ++connections_;
            serve_connection(fd);
        }
    }
}

void LoopbackServer::serve_connection(int fd)
{
    set_socket_timeouts(fd);
    SSL* tls = nullptr;
    if (tls_context_ != nullptr) {
        tls = SSL_new(tls_context_);
        SSL_set_fd(tls, fd);
        if (SSL_accept(tls) != 1) {
            ERR_clear_error();
            SSL_free(tls);
            close(fd);
            return;
        }
    }
    if (auto request = read_request(fd, tls)) {
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        ServerConnection connection(fd, tls, stopping_);
        responder_(connection, *request);
    }
    if (tls != nullptr) {
        SSL_shutdown(tls);
        ERR_clear_error();
        SSL_free(tls);
    }
    close(fd);
}

std::string http_response(
    int status, std::string_view reason, std::string_view body, const std::vector<std::string>& extra_headers)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& line : extra_headers) {
        out += line + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

Responder reply_with(std::string bytes)
{
    return [bytes = std::move(bytes)](ServerConnection& connection, const ReceivedRequest&) {
        connection.send(bytes);
    };
}

SilentServer::SilentServer() : listener_(listen_on_loopback(port_)) {}

SilentServer::~SilentServer()
{
    close(listener_);
}

bool SilentServer::wait_for_connection(std::chrono::milliseconds timeout) const
{
    // A listening socket polls readable while a completed connection waits to be accepted.
    pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
    return poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

std::uint16_t unused_port()
{
    std::uint16_t port = 0;
    close(listen_on_loopback(port));
    return port;
}

ClearedProxyVariables::ClearedProxyVariables()
{
    for (const char* name : proxy_variables) {
        if (const char* value = std::getenv(name)) {
            saved_[name] = value;
        }
        ::unsetenv(name);
    }
}

ClearedProxyVariables::~ClearedProxyVariables()
{
    for (const char* name : proxy_variables) {
        ::unsetenv(name);
    }
    for (const auto& [name, value] : saved_) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace vindrel::testing
