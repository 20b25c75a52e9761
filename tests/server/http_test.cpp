// The HTTP front end on the wire: exact answer bytes, the client's stray
// zero byte, limits, time-outs, the log line and a shutdown that finishes
// answers in flight.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "server/http_server.h"
#include "server/server_support.h"

namespace {

// The request the application's client writes, zero byte included.
std::string ClientRequest(const std::string& target) {
    // The zero byte comes after the blank line that ends the head, so the server sees it as a
    // stray byte after a complete request, and Connection: close means no second request follows
    // it.
    return "GET " + target +
           " HTTP/1.1\r\nAccept: */*\r\nHost: h\r\nUser-Agent: melodex_mac\r\nCache-Control: no-cache\r\n"
           "Content-Type:application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n" +
           std::string(1, '\0');
}

std::string Body(const std::string& raw) {
    // Everything after the first blank line is the body, chunk framing included. A chunked
    // one-character body "0" therefore reads as "1\r\n0\r\n0\r\n\r\n": the size 1, the byte '0',
    // then the zero-size last chunk and the empty trailer.
    const size_t end = raw.find("\r\n\r\n");
    // An answer with no blank line, such as a connection closed without a reply, gives an empty
    // body.
    return end == std::string::npos ? "" : raw.substr(end + 4);
}

class HttpTest : public ::testing::Test {
protected:
    // The quota of 5 given to ann is what the relogin answers below report as
    // requests_available=5.
    HttpTest() : server_("sqlite:" + dir_.File("c.sqlite")) { server_.AddUser("ann", "pw", 5); }
    CTempDir dir_;
    CTestServer server_;
};

TEST_F(HttpTest, AnswersAreTheBytesTheClientExpects) {
    const std::string none = RawExchange(
        server_.Host(), ClientRequest("/cgi-bin/search.cgi?&u=ann&p=pw&mode=1&file_size=1&song_length=1&filename=a"
                                      "&bitrate=1&md5=ffffffffffffffffffffffffffffffff&version=5.0&"));
    // rfind from position 0 only looks for a prefix, so it returns 0 exactly when the answer
    // starts with this status line.
    EXPECT_EQ(none.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << none;
    EXPECT_NE(none.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << none;
    EXPECT_EQ(Body(none), "1\r\n0\r\n0\r\n\r\n");

    const std::string login = RawExchange(server_.Host(), ClientRequest("/cgi-bin/relogin.cgi?&u=ann&p=pw"));
    EXPECT_EQ(Body(login), "requests_available=5\n");
    // The client's request asked to close, and the answer says so too.
    EXPECT_NE(login.find("Connection: close\r\n"), std::string::npos) << login;

    // Each case checks only the start of the status line, so 405, 431 and 413 pass whatever reason
    // phrase follows. The 40000-byte target overruns the header limit. The request declaring
    // 100000 body bytes sends none, so the 413 has to come before any body is read.
    const struct {
        std::string request;
        std::string statusLine;
    } failures[] = {
        {ClientRequest("/cgi-bin/x.cgi"), "HTTP/1.1 404 Not Found"},
        {"POST /cgi-bin/relogin.cgi HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 405"},
        {"GET /a HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
        {"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.1 413"},
    };
    // Each case gets its own connection, because RawExchange reads until the server closes.
    for (const auto& f : failures)
        EXPECT_EQ(RawExchange(server_.Host(), f.request).rfind(f.statusLine, 0), 0u) << f.statusLine;
}

TEST_F(HttpTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    // The first request has no Connection header, so under HTTP/1.1 the connection stays open for
    // the second request, which then asks to close and ends the exchange.
    const std::string two = "GET /cgi-bin/relogin.cgi?&u=ann&p=pw HTTP/1.1\r\nHost: h\r\n\r\n"
                            "GET /cgi-bin/relogin.cgi?&u=ann&p=pw HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const std::string answers = RawExchange(server_.Host(), two);
    // find and rfind give different positions only if the text occurs at least twice, which means
    // both requests were answered.
    EXPECT_NE(answers.find("requests_available=5\n"), answers.rfind("requests_available=5\n")) << answers;
}

TEST_F(HttpTest, LogLinesNameTheUserButNeverThePassword) {
    // The right password should log the outcome login, and the wrong one on the next line should
    // log bad-login.
    RawExchange(server_.Host(), ClientRequest("/cgi-bin/relogin.cgi?&u=ann&p=pw"));
    RawExchange(server_.Host(), ClientRequest("/cgi-bin/relogin.cgi?&u=ann&p=topsecret"));
    // The line is written once the answer is out; wait for both.
    for (int i = 0; i < 200 && server_.Log().find("bad-login") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string log = server_.Log();
    EXPECT_NE(log.find("\"script\":\"/cgi-bin/relogin.cgi\",\"status\":200,\"outcome\":\"login\",\"user\":\"ann\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"outcome\":\"bad-login\""), std::string::npos) << log;
    // Neither the wrong password nor a p= query key may reach the log, so the script field holds
    // the path without its query.
    EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
    EXPECT_EQ(log.find("p=pw"), std::string::npos) << log;
}

// A server around a handler the test controls.
struct SGatedServer {
    // A promise can be fulfilled only once, and a second set_value throws, so each gated server
    // must receive at most one request that reaches the handler.
    std::promise<void> entered;
    std::promise<void> release;
    // The members are initialised in declaration order, so release exists before its future is
    // shared. The shared_future lets the handler block on a worker thread until the test fulfils
    // release.
    std::shared_future<void> released = release.get_future().share();
    std::unique_ptr<CHttpServer> http;
    std::string host;

    explicit SGatedServer(SHttpSettings settings) {
        http = std::make_unique<CHttpServer>(
            settings,
            [this](std::string_view, const std::string&, SRequestNote&) {
                entered.set_value();
                released.wait();
                return SServiceAnswer{200, "finished", false, "text/plain"};
            },
            HttpLog());
        // Start returns "host:port". With port 0 the system picks the port, so tests must read it
        // from this text.
        host = http->Start();
    }
};

TEST(HttpServer, ShutdownFinishesAnswersInFlightAndClosesIdleConnections) {
    SHttpSettings settings;
    settings.port = 0;
    settings.threads = 2;
    SGatedServer server(settings);
    std::future<std::string> inFlight =
        std::async(std::launch::async, [&] { return RawExchange(server.host, ClientRequest("/slow")); });
    // Waiting here guarantees the slow request is inside the handler before the idle connection is
    // made and Shutdown runs.
    server.entered.get_future().wait();

    // An idle connection: open, nothing sent.
    const int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(server.host.substr(server.host.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // This polls for up to 2.5 s (500 × 5 ms) until the server counts both connections, so the
    // idle one has been accepted before Shutdown.
    for (int i = 0; i < 500 && server.http->ActiveConnections() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Shutdown returns while the handler is still blocked, so it does not wait for answers in
    // flight. That waiting is left to Wait.
    server.http->Shutdown();
    char byte;
    // recv returning 0 is an orderly close by the peer.
    EXPECT_EQ(recv(idle, &byte, 1, 0), 0);  // closed without an answer
    close(idle);
    // Releasing the handler only now shows that an answer begun before Shutdown is still
    // delivered.
    server.release.set_value();
    EXPECT_EQ(Body(inFlight.get()), "finished");
    server.http->Wait();
    EXPECT_EQ(server.http->ActiveConnections(), 0);
    // No longer listening.
    EXPECT_THROW(RawExchange(server.host, ClientRequest("/again")), std::runtime_error);
}

TEST(HttpServer, ASilentClientIsDroppedAfterTheHeaderTimeout) {
    SHttpSettings settings;
    settings.port = 0;
    settings.threads = 1;
    settings.headerTimeout = std::chrono::milliseconds(100);
    SGatedServer server(settings);
    // Releasing at once means the handler could never block. Here it is never reached, because the
    // request stays incomplete.
    server.release.set_value();
    // Half a request line, then silence: the server gives up and closes.
    const std::string answer = RawExchange(server.host, "GET /cgi-bin/rel");
    EXPECT_EQ(answer, "");
    // 256 is out of range for an IPv4 octet, so Start must fail with a runtime_error rather than
    // listen.
    EXPECT_THROW(CHttpServer(SHttpSettings{"256.1.1.1", 0}, HttpHandler(), HttpLog()).Start(), std::runtime_error);
}

}  // namespace
