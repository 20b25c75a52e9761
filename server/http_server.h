#pragma once
// The HTTP front end (Boost.Beast on a pool of threads): reads requests
// within time and size limits, hands each target to the service, writes the
// answer byte for byte as the service chose it, closes gracefully (the
// client sends a stray zero byte behind its request, which is drained so the
// close is no reset), and logs one structured line per request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/id_service.h"

struct SHttpSettings {
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    int threads = 0;  // 0: one per processor
    // Whole header block, from the first byte of a request.
    std::chrono::milliseconds headerTimeout{10000};
    // The body, once the header is in.
    std::chrono::milliseconds readTimeout{10000};
    // Waiting for the next request on a kept-alive connection.
    std::chrono::milliseconds idleTimeout{15000};
    std::chrono::milliseconds writeTimeout{30000};
    // Waiting for the client's close after ours.
    std::chrono::milliseconds lingerTimeout{5000};
    // After a shutdown request, answers in flight get this long.
    std::chrono::milliseconds shutdownGrace{20000};
    // The request line counts: a fingerprint query is up to 10 KB.
    uint32_t headerLimit = 32768;
    uint64_t bodyLimit = 16384;
    int maxConnections = 512;
};

using HttpHandler = std::function<SServiceAnswer(std::string_view target, const std::string& remote, SRequestNote&)>;
// Receives each log line (with its line feed); called from the serving threads, one line at a time.
using HttpLog = std::function<void(const std::string& line)>;

class CHttpServer {
public:
    // log: one line per request (JSON); may be empty.
    CHttpServer(SHttpSettings settings, HttpHandler handler, HttpLog log);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Binds and starts the threads; returns "HOST:PORT" as bound (the real
    // port when 0 was asked). Throws std::runtime_error when it cannot listen.
    std::string Start();
    // SIGTERM and SIGINT begin a shutdown.
    void ShutdownOnSignals();
    // Stops accepting, closes idle connections, lets answers in flight
    // finish (within the grace time). Safe from any thread, also twice.
    void Shutdown();
    // Blocks until every thread has ended.
    void Wait();

    int ActiveConnections() const { return active_.load(); }

    class CImpl;  // public so that the connection class in the source can name it

private:
    std::unique_ptr<CImpl> impl_;
    std::atomic<int> active_{0};
};
