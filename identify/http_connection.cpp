/*
 * Runs each real connection on its own detached thread. Open hands the record to a thread running
 * Run, unless a factory is installed. Run resolves and connects, loops over send, select, recv and
 * pause, closes, and then waits for the owner's Drop before it returns. Only then does the thread
 * free the record. The pacing values are process-wide atomics read at each use, so SetPacing
 * reaches running threads on their next pass. Error and connected are stored before a release
 * store of state, so an acquire read of a Closed state also sees them.
 */
#include "identify/http_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/detached_thread.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "foundation/work_signal.h"

namespace {

// The error a connection closes with when the host name yields no IPv4 address.
constexpr int32_t kHostNotFound = -3263;
constexpr size_t kPiece = 4096;

std::atomic<int> gSelectWaitMs{1000};
std::atomic<int> gPassPauseMs{1000};
std::atomic<int> gStopCheckMs{2000};
std::atomic<CHttpConnection::Factory> gFactory{nullptr};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// First IPv4 address of a host name, or false. The reentrant lookup keeps
// concurrent connection threads from sharing the resolver's static result.
bool Resolve(const char* host, uint32_t* address) {
    hostent entry{};
    hostent* result = nullptr;
    int herr = 0;
    std::vector<char> work(8192);
    // Retries with a doubled buffer (8192, then 16384 and so on) while the lookup reports it too
    // small.
    while (gethostbyname_r(host, &entry, work.data(), work.size(), &result, &herr) == ERANGE) {
        work.resize(work.size() * 2);
    }
    // Only IPv4 results are accepted, so a host with only IPv6 addresses fails.
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_addr_list[0] == nullptr) {
        return false;
    }
    std::memcpy(address, result->h_addr_list[0], sizeof *address);
    return true;
}

}  // namespace

void CHttpConnection::SetPacing(const SConnPacing& pacing) {
    gSelectWaitMs = pacing.selectWaitMs;
    gPassPauseMs = pacing.passPauseMs;
    gStopCheckMs = pacing.stopCheckMs;
}

SConnPacing CHttpConnection::Pacing() {
    return SConnPacing{gSelectWaitMs.load(), gPassPauseMs.load(), gStopCheckMs.load()};
}

// When socket() fails the constructor throws, so no record or thread results.
CHttpConnection::CHttpConnection(const char* host, uint32_t port) : port_(port) {
    CopyBounded(host_, sizeof host_, host);
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        int err = errno;
        error_ = err;
        ThrowErrno(err);
    }
}

// No socket is made, so socket_ stays -1 and the destructor closes nothing.
CHttpConnection::CHttpConnection(const char* host, uint32_t port, SDetached) : port_(port) {
    CopyBounded(host_, sizeof host_, host);
}

void CHttpConnection::SetFactory(Factory factory) { gFactory.store(factory); }

std::unique_ptr<CHttpConnection> CHttpConnection::CreateDetached(const char* host, uint32_t port) {
    std::unique_ptr<CHttpConnection> connection(new CHttpConnection(host, port, SDetached{}));
    // Starts as ToConnect rather than Closed, so it does not read as ended until its maker sets a
    // state.
    connection->state_ = EConnState::ToConnect;
    return connection;
}

void CHttpConnection::SetDetachedState(EConnState state, bool connected, int32_t error) {
    error_.store(error, std::memory_order_relaxed);
    connected_.store(connected, std::memory_order_relaxed);
    state_.store(state, std::memory_order_release);
}

CHttpConnection::~CHttpConnection() {
    if (socket_ >= 0) ::close(socket_);
}

CHttpConnection* CHttpConnection::Open(const char* host, uint32_t port) {
    if (Factory factory = gFactory.load()) return factory(host, port);
    std::unique_ptr<CHttpConnection> connection(new CHttpConnection(host, port));
    connection->state_ = EConnState::ToConnect;
    // The pointer stays valid after the move because Run does not return until Drop is called.
    CHttpConnection* raw = connection.get();
    try {
        // The thread takes the record; it frees it after the owner has dropped it.
        StartDetachedThread([owned = std::move(connection)] { owned->Run(); });
    } catch (const std::system_error& e) {
        // A code of 0 becomes -1 so a failed start is never reported as success.
        ThrowErrno(e.code().value() != 0 ? e.code().value() : -1);
    }
    return raw;
}

void CHttpConnection::Drop() { stop_.store(true, std::memory_order_release); }

void CHttpConnection::Close(int32_t error) {
    error_.store(error, std::memory_order_relaxed);
    state_.store(EConnState::Closed, std::memory_order_release);
    SignalWork();
}

void CHttpConnection::Run() {
    try {
        ConnectStep();
        if (!stop_.load(std::memory_order_acquire)) TransferLoop();
    } catch (const CError& e) {
        Close(e.code);  // only a failed allocation of the incoming queue
    }
    // Covers an early return from ConnectStep after Drop, which ends without Close.
    if (state_.load(std::memory_order_relaxed) != EConnState::Closed) Close(error_.load());
    ::shutdown(socket_, SHUT_RD);
    ::close(socket_);
    // Marks the socket gone so the destructor does not close it a second time.
    socket_ = -1;
    // The owner may still be reading the incoming queue, so the record stays
    // until it lets go.
    while (!stop_.load(std::memory_order_acquire)) SleepMs(gStopCheckMs.load());
}

void CHttpConnection::ConnectStep() {
    in_addr_t address = ::inet_addr(host_);
    if (address == INADDR_NONE) {
        state_.store(EConnState::Resolving, std::memory_order_release);
        if (!Resolve(host_, &address)) {
            Close(kHostNotFound);
            return;
        }
        if (stop_.load(std::memory_order_acquire)) return;
    }
    address_ = address;
    state_.store(EConnState::ToConnect, std::memory_order_release);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port_));
    target.sin_addr.s_addr = address_;
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        Close(errno);
        return;
    }
    connected_.store(true, std::memory_order_release);
    state_.store(EConnState::Connected, std::memory_order_release);
}

void CHttpConnection::TransferLoop() {
    uint8_t piece[kPiece];
    while (state_.load(std::memory_order_relaxed) == EConnState::Connected &&
           !stop_.load(std::memory_order_acquire)) {
        // Send everything queued. MSG_NOSIGNAL: a peer that has gone away must
        // give EPIPE here, not kill the process with SIGPIPE.
        bool failed = false;
        while (outgoing_.Length() > 0) {
            // A partial send discards only what went out: of 4096 bytes peeked with 1000 sent,
            // 3096 stay queued for the next round.
            size_t n = outgoing_.Peek(piece, kPiece);
            ssize_t sent = ::send(socket_, piece, n, MSG_NOSIGNAL);
            if (sent < 0) {
                Close(errno);
                failed = true;
                break;
            }
            outgoing_.Take(nullptr, static_cast<size_t>(sent));
        }
        if (failed) break;

        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        int waitMs = gSelectWaitMs.load();
        // Rebuilt each pass because select may change it; 1500 ms gives 1 s and 500000 µs.
        timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
        int ready = ::select(socket_ + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            Close(errno);
            break;
        }
        if (ready > 0) {
            // Cleared so that an orderly shutdown (recv returning 0) closes with error 0.
            errno = 0;
            ssize_t got = ::recv(socket_, piece, kPiece, 0);
            if (got <= 0) {
                Close(got == 0 ? 0 : errno);
                break;
            }
            // A failed allocation here throws CError, which Run turns into Close.
            incoming_.Enqueue(piece, static_cast<size_t>(got));
        }
        // One recv of at most 4096 bytes per pass followed by this pause caps the defaults at
        // about 4096 bytes received per second.
        SleepMs(gPassPauseMs.load());
    }
}
