/*
 * Serves GET requests over HTTP/1.1 with Boost.Beast, using a pool of threads that all run one
 * io_context. Start binds the listener and launches the threads. The acceptor, working on its own
 * strand, makes one CSession per connection. Each session runs on a strand of its own: it reads a
 * header, then the body, passes the target to the handler, writes the answer, logs one JSON line
 * and loops while the connection is kept alive. Sessions sit in a map of weak pointers so that
 * BeginShutdown can close the idle ones. A watchdog stops the io_context if the threads outlast
 * the grace time, and Wait joins the threads and the watchdog.
 */
#include "server/http_server.h"

#include <utility>  // boost 1.74 Asio uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Log values are account names and fixed words; this keeps any other byte harmless.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// gmtime_r writes into the caller's struct, so concurrent log lines do not share a buffer. The
// 20-character stamp fits in 32 bytes.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

class CSession;

class CHttpServer::CImpl {
public:
    // The acceptor is built on acceptorStrand, so its accept handlers and the close that
    // BeginShutdown posts never run at the same time.
    CImpl(SHttpSettings s, HttpHandler h, HttpLog l, std::atomic<int>& a)
        : settings(std::move(s)), handler(std::move(h)), log(l), active(a), acceptorStrand(asio::make_strand(ioc)),
          acceptor(acceptorStrand), signals(ioc) {}

    void Accept();
    void BeginShutdown();
    void Log(const std::string& remote, const std::string& method, const std::string& script, unsigned status,
             const SRequestNote& note, size_t bytes, std::chrono::steady_clock::time_point start);
    void Register(const std::shared_ptr<CSession>& session);
    void Unregister(CSession* session);

    SHttpSettings settings;
    HttpHandler handler;
    HttpLog log;
    // This is the counter owned by CHttpServer. Each CSession raises it on construction and lowers
    // it on destruction, and Accept compares it with maxConnections.
    std::atomic<int>& active;
    std::mutex logMutex;
    asio::io_context ioc;
    asio::strand<asio::io_context::executor_type> acceptorStrand;
    tcp::acceptor acceptor;
    asio::signal_set signals;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};

    std::mutex sessionsMutex;
    // Weak pointers keep the map from holding sessions alive. Each session removes its own entry
    // in its destructor.
    std::map<CSession*, std::weak_ptr<CSession>> sessions;

    // Ends a shutdown that takes longer than its grace time.
    std::thread watchdog;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    // The number of threads still inside ioc.run(), guarded by doneMutex. The watchdog waits for
    // it to reach zero.
    int running = 0;
};

class CSession : public std::enable_shared_from_this<CSession> {
public:
    CSession(tcp::socket&& socket, CHttpServer::CImpl& server) : stream_(std::move(socket)), server_(server) {
        error_code ec;
        // The peer address is read once, for logging. It becomes "?" if the socket has already
        // failed.
        const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
        remote_ = ec ? "?" : peer.address().to_string();
        ++server_.active;
    }
    ~CSession() {
        server_.Unregister(this);
        --server_.active;
    }

    void Start() {
        // The socket was accepted with a strand executor, so dispatching onto it keeps every
        // handler of this session serialised.
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(true); });
    }

    // Posted on shutdown: a connection that waits for a request that has not
    // begun is closed; one with a request in progress finishes it.
    void StopIfIdle() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            // A connection counts as idle only while it waits for a header, has no buffered bytes
            // and its parser has taken nothing in. Closing it aborts the pending read, and Fail
            // then sees operation_aborted and closes quietly.
            if (self->waiting_ && self->buffer_.size() == 0 && self->parser_ && !self->parser_->got_some()) {
                error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                self->stream_.socket().close(ignored);
            }
        });
    }

private:
    void ReadRequest(bool first) {
        // A Beast parser reads a single message, so every request gets a fresh one with the size
        // limits applied.
        parser_.emplace();
        parser_->header_limit(server_.settings.headerLimit);
        parser_->body_limit(server_.settings.bodyLimit);
        waiting_ = true;
        start_ = std::chrono::steady_clock::now();
        if (server_.stopping) return Close();
        // The first request on a connection has headerTimeout to arrive; later ones on a
        // kept-alive connection have idleTimeout.
        stream_.expires_after(first ? server_.settings.headerTimeout : server_.settings.idleTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(error_code ec) {
        waiting_ = false;
        if (ec) return Fail(ec);
        // The clock restarts here, so the logged time leaves out the wait for the header.
        start_ = std::chrono::steady_clock::now();
        stream_.expires_after(server_.settings.readTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code e, size_t) { self->OnRead(e); });
    }

    void OnRead(error_code ec) {
        if (ec) return Fail(ec);
        const http::request<http::string_body>& request = parser_->get();
        method_ = std::string(request.method_string());
        const std::string_view target = request.target();
        // The path without its query string, used only in the log.
        script_ = std::string(target.substr(0, target.find('?')));
        SRequestNote note;
        SServiceAnswer answer;
        if (request.method() != http::verb::get) {
            note.outcome = "bad-method";
            answer.status = 405;
            answer.body = "Only GET is served\n";
        } else {
            try {
                answer = server_.handler(target, remote_, note);
            } catch (const std::exception& error) {
                // The log gets the reason; the client sees a server fault, which
                // its log-in check reports as the service being down.
                note.outcome = std::string("error: ") + error.what();
                answer = SServiceAnswer{500, "Internal server error\n", false, "text/plain; charset=utf-8"};
            }
        }
        // The connection stays open only when the client asks for it and no shutdown has begun.
        Send(answer, note, request.keep_alive() && !server_.stopping);
    }

    void Fail(error_code ec) {
        // These errors mean the peer left or the socket was closed locally, for example by
        // StopIfIdle. They are closed without a log line.
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::bad_descriptor)
            return Close();
        SRequestNote note;
        if (ec == beast::error::timeout) {
            // A timeout is logged as 408 only when some of a request had arrived; an idle
            // connection expiring stays silent. No answer is sent either way.
            if (parser_ && parser_->got_some()) {
                note.outcome = "timeout";
                server_.Log(remote_, method_, script_, 408, note, 0, start_);
            }
            return Close();
        }
        SServiceAnswer answer;
        if (ec == http::error::header_limit) {
            note.outcome = "header-too-large";
            answer.status = 431;
            answer.body = "Request header too large\n";
        } else if (ec == http::error::body_limit) {
            note.outcome = "body-too-large";
            answer.status = 413;
            answer.body = "Request body too large\n";
        } else {
            note.outcome = "bad-http";
            answer.status = 400;
            answer.body = "Bad request\n";
        }
        // Protocol errors are answered and then the connection closes.
        Send(answer, note, false);
    }

    void Send(const SServiceAnswer& answer, const SRequestNote& note, bool keepAlive) {
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.status), 11);
        response->set(http::field::server, "melodex-idserver");
        response->set(http::field::content_type, answer.contentType);
        response->body() = answer.body;
        response->keep_alive(keepAlive);
        if (answer.chunked) {
            response->chunked(true);
        } else {
            // A chunked answer goes out with chunked transfer encoding; any other gets its
            // Content-Length from prepare_payload.
            response->prepare_payload();
        }
        // The response is held in a member so that it outlives async_write. The note is kept for
        // the log line written in OnWrite.
        response_ = response;
        note_ = note;
        stream_.expires_after(server_.settings.writeTimeout);
        http::async_write(stream_, *response_, [self = shared_from_this()](error_code ec, size_t bytes) {
            self->OnWrite(ec, bytes);
        });
    }

    void OnWrite(error_code ec, size_t bytes) {
        // The line is logged even when the write failed, with the bytes actually sent.
        server_.Log(remote_, method_, script_, response_->result_int(), note_, bytes, start_);
        const bool keepAlive = response_->keep_alive();
        response_.reset();
        if (ec || !keepAlive) return Close();
        ReadRequest(false);
    }

    // Our side ends first, then the client's bytes (its trailing zero byte at
    // least) are read away until it closes, so the close is orderly.
    void Close() {
        error_code ignored;
        // Only our sending side is shut. lingerTimeout limits how long a client that never closes
        // is drained.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(server_.settings.lingerTimeout);
        Drain();
    }

    void Drain() {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, size_t) {
            // Incoming bytes are read into scratch_ and discarded until EOF, timeout or error,
            // then the socket closes.
            if (!ec) return self->Drain();
            error_code ignored;
            self->stream_.socket().close(ignored);
        });
    }

    beast::tcp_stream stream_;
    CHttpServer::CImpl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    SRequestNote note_;
    std::string remote_;
    std::string method_ = "-";
    std::string script_ = "-";
    bool waiting_ = false;
    std::chrono::steady_clock::time_point start_;
    char scratch_[512];
};

void CHttpServer::CImpl::Register(const std::shared_ptr<CSession>& session) {
    std::lock_guard lock(sessionsMutex);
    // A session cannot register itself in its constructor, because shared_from_this is not usable
    // there.
    sessions[session.get()] = session;
}

void CHttpServer::CImpl::Unregister(CSession* session) {
    std::lock_guard lock(sessionsMutex);
    sessions.erase(session);
}

void CHttpServer::CImpl::Accept() {
    // Each accepted socket gets a strand of its own.
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
        // Once the acceptor is closed, the accept loop ends.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!ec) {
            // The count includes sessions still draining. At the limit, the socket is closed at
            // once.
            if (active.load() >= settings.maxConnections) {
                // Too many at once: the client retries a refused attempt.
                error_code ignored;
                socket.close(ignored);
            } else {
                auto session = std::make_shared<CSession>(std::move(socket), *this);
                Register(session);
                session->Start();
            }
        }
        Accept();
    });
}

void CHttpServer::CImpl::BeginShutdown() {
    // Signals, Shutdown and the destructor can all call this; exchange lets only the first call
    // act.
    if (stopping.exchange(true)) return;
    asio::post(acceptorStrand, [this] {
        error_code ignored;
        acceptor.close(ignored);
    });
    // Cancelling the signal wait removes its pending work, so ioc.run can return once the sessions
    // are done.
    asio::post(ioc, [this] {
        error_code ignored;
        signals.cancel(ignored);
    });
    // Strong references are taken under the lock but released outside it. Releasing the last one
    // runs the session's destructor, whose Unregister takes sessionsMutex again.
    std::vector<std::shared_ptr<CSession>> live;
    {
        std::lock_guard lock(sessionsMutex);
        for (auto& [raw, weak] : sessions)
            if (auto session = weak.lock()) live.push_back(std::move(session));
    }
    for (const auto& session : live) session->StopIfIdle();
    // If every run thread has not returned within shutdownGrace, ioc.stop() abandons the requests
    // still in progress.
    watchdog = std::thread([this] {
        std::unique_lock lock(doneMutex);
        if (!doneChanged.wait_for(lock, settings.shutdownGrace, [this] { return running == 0; })) ioc.stop();
    });
}

void CHttpServer::CImpl::Log(const std::string& remote, const std::string& method, const std::string& script,
                             unsigned status, const SRequestNote& note, size_t bytes,
                             std::chrono::steady_clock::time_point start) {
    if (!log) return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream line;
    line << "{\"time\":" << JsonString(UtcNow()) << ",\"remote\":" << JsonString(remote)
         << ",\"method\":" << JsonString(method) << ",\"script\":" << JsonString(script) << ",\"status\":" << status
         << ",\"outcome\":" << JsonString(note.outcome);
    if (!note.user.empty()) line << ",\"user\":" << JsonString(note.user);
    if (!note.mode.empty()) line << ",\"mode\":" << JsonString(note.mode);
    // The match count is logged only for the "match" outcome.
    if (note.outcome == "match") line << ",\"matches\":" << note.matches;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", ms);
    line << ",\"bytes\":" << bytes << ",\"ms\":" << elapsed << "}\n";
    // logMutex keeps log lines from different threads from reaching the callback at the same time.
    std::lock_guard lock(logMutex);
    log(line.str());
}

CHttpServer::CHttpServer(SHttpSettings settings, HttpHandler handler, HttpLog log)
    : impl_(std::make_unique<CImpl>(std::move(settings), std::move(handler), log, active_)) {}

CHttpServer::~CHttpServer() {
    // Waiting here ensures no thread still uses impl_ when it is destroyed.
    Shutdown();
    Wait();
}

std::string CHttpServer::Start() {
    CImpl& s = *impl_;
    error_code ec;
    // host must be a literal IP address; no name lookup is done.
    const asio::ip::address address = asio::ip::make_address(s.settings.host, ec);
    if (ec) throw std::runtime_error("not an IP address: " + s.settings.host);
    const tcp::endpoint endpoint(address, s.settings.port);
    s.acceptor.open(endpoint.protocol(), ec);
    // reuse_address lets a restarted server bind while old connections on the port linger in
    // TIME_WAIT.
    if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(endpoint, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on " + s.settings.host + ":" + std::to_string(s.settings.port) +
                                 ": " + ec.message());
    }
    // The port is read back from the bound socket, so a requested port of 0 reports the port
    // actually chosen.
    const tcp::endpoint bound = s.acceptor.local_endpoint();
    asio::post(s.acceptorStrand, [&s] { s.Accept(); });
    // hardware_concurrency may return 0, hence the floor of one thread.
    int count = s.settings.threads > 0 ? s.settings.threads : static_cast<int>(std::thread::hardware_concurrency());
    if (count < 1) count = 1;
    // running is set before any thread starts, so the watchdog cannot see zero too early.
    s.running = count;
    for (int i = 0; i < count; ++i) {
        s.threads.emplace_back([&s] {
            s.ioc.run();
            std::lock_guard lock(s.doneMutex);
            --s.running;
            s.doneChanged.notify_all();
        });
    }
    // IPv6 addresses are bracketed, as in "[::1]:8080".
    const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                      : bound.address().to_string();
    return host + ":" + std::to_string(bound.port());
}

void CHttpServer::ShutdownOnSignals() {
    CImpl& s = *impl_;
    s.signals.add(SIGTERM);
    s.signals.add(SIGINT);
    s.signals.async_wait([&s](error_code ec, int) {
        // ec is set when BeginShutdown cancels the wait, so that case does nothing.
        if (!ec) s.BeginShutdown();
    });
}

void CHttpServer::Shutdown() { impl_->BeginShutdown(); }

void CHttpServer::Wait() {
    // Joined threads are skipped, so the destructor's Wait after an explicit Wait does no harm.
    for (std::thread& thread : impl_->threads)
        if (thread.joinable()) thread.join();
    impl_->threads.clear();
    // The watchdog exists only if BeginShutdown has run.
    if (impl_->watchdog.joinable()) impl_->watchdog.join();
}
