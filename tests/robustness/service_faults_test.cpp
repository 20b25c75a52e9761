// Misbehaving services met through an in-memory connection, so that even a
// 10 MB header line or an answer trickled over minutes costs no real time:
// every fault ends the request with an error at its deadline or at once, and
// Poll never looks at more than its limits.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "identify/http_connection.h"
#include "identify/http_request.h"

namespace {

// Every connection opened while it lives stays connected and empty; the test
// feeds the last one.
class CFedConnections {
public:
    // The constructor installs the manual clock and a connection factory. The factory lambda
    // captures nothing, so it reaches this object through gCurrent, and a second live instance
    // would take gCurrent over. The destructor clears all three settings.
    CFedConnections() {
        SetClock(&clock_);
        gCurrent = this;
        // Each connection the request opens is created detached and owned by made_. It is set to
        // Connected with error 0, so no socket is used. The returned raw pointer stays valid while
        // this object lives.
        CHttpConnection::SetFactory([](const char* host, uint32_t port) {
            gCurrent->made_.push_back(CHttpConnection::CreateDetached(host, port));
            gCurrent->made_.back()->SetDetachedState(EConnState::Connected, true, 0);
            return gCurrent->made_.back().get();
        });
    }
    ~CFedConnections() {
        // Clearing the factory and the clock keeps later tests from reaching this object once it
        // is destroyed.
        CHttpConnection::SetFactory(nullptr);
        SetClock(nullptr);
        gCurrent = nullptr;
    }
    CHttpConnection& Last() { return *made_.back(); }
    size_t Opened() const { return made_.size(); }
    // Feed and Close act only on the most recently opened connection.
    void Feed(const std::string& bytes) { Last().incoming().Enqueue(bytes.data(), bytes.size()); }
    void Close(int32_t error = 0) { Last().SetDetachedState(EConnState::Closed, true, error); }
    CManualClock& clock() { return clock_; }

private:
    static inline CFedConnections* gCurrent = nullptr;
    CManualClock clock_;
    std::vector<std::unique_ptr<CHttpConnection>> made_;
};

// With no retries, a failure ends the request instead of opening a second connection, which Last()
// would then point at unfed.
CHttpRequest::Ptr StartRequest(int32_t timeout) {
    CHttpRequest::Ptr request = CHttpRequest::Create("http://service.test/q");
    request->SetRetries(0);
    request->SetTimeout(timeout);
    request->Start();
    return request;
}

// Polls until the request ends, one second of the clock per poll.
bool PollOut(CHttpRequest& request, CFedConnections& net, int seconds) {
    // Each pass polls once, then moves the clock one second. A false Poll means the request has
    // ended. After `seconds` passes a last Poll decides, so at most seconds + 1 polls are made.
    for (int i = 0; i < seconds; ++i) {
        if (!request.Poll()) return true;
        net.clock().Advance(1);
    }
    return !request.Poll();
}

TEST(ServiceFaults, EndlessOrOversizedAnswersEndAtTheDeadline) {
    // 10 << 20 is 10,485,760 bytes, and the line never reaches a CRLF.
    const std::string headerLine = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 << 20, 'x');
    std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
    // Each header is "X-Header-", the index, ": ", 90 bytes and CRLF, so 104 to 106 bytes. The 200
    // headers together come to about 21 KB.
    for (int i = 0; i < 200; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": " + std::string(90, 'v') + "\r\n";
    manyHeaders += "\r\nbody";
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"a 10 MB header line", headerLine},
        {"200 headers, more than the header block holds", manyHeaders},
        {"a 10 MB status line", std::string(10 << 20, 'H')},
        {"a chunk-size line that never ends",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(100000, '0')},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CFedConnections net;
        CHttpRequest::Ptr request = StartRequest(15);
        // The bytes are fed once and the connection is never closed, so only the 15-second timeout
        // can end the request within the 20 polls.
        net.Feed(c.bytes);
        // The connection stays open: the request waits for more, then gives up.
        ASSERT_TRUE(PollOut(*request, net, 20));
        // All five cases expect the same error, the empty case included, so oversized data ends
        // the same way as silence.
        EXPECT_EQ(request->GetError(), -2415);
        // Whatever was read, at most 10 headers may have been kept.
        EXPECT_LE(request->GetHeaderCount(), 10);
    }
}

// One byte arrives per poll, and each poll moves the clock one second. The answer is 19 header
// bytes plus 100 body bytes, 119 in all. The bytes therefore outlast the 15-second timeout, and
// steady traffic must not extend it.
TEST(ServiceFaults, TrickledBytesDoNotPushTheDeadlineBack) {
    CFedConnections net;
    CHttpRequest::Ptr request = StartRequest(15);
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100, 'b');
    size_t polls = 0;
    for (char byte : answer) {
        net.Feed(std::string(1, byte));
        if (!request->Poll()) break;
        net.clock().Advance(1);
        ++polls;
    }
    EXPECT_EQ(request->GetError(), -2415);
    // `polls` counts only polls that left the request running. 15 of them means the deadline ended
    // the request, not the last byte.
    EXPECT_EQ(polls, 15u) << "the request must end at its deadline, not when the bytes stop";
}

TEST(ServiceFaults, GarbageAndBrokenAnswersFailAtOnce) {
    const struct {
        const char* label;
        std::string bytes;
        int32_t closeError;
        int32_t error;
    } cases[] = {
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0, -68},
        {"an HTML page instead of HTTP", "<html><body>Service unavailable</body></html>\n", 0, -68},
        {"a status without a number", "HTTP/1.1 OK\r\n\r\n", 0, -68},
        {"a reset inside the header block", "HTTP/1.1 200 OK\r\nX-A: b\r\n", ECONNRESET, ECONNRESET},
        {"a reset inside a chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly part", ECONNRESET, ECONNRESET},
        {"a chunk size beyond any buffer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nx", 0, -68},
    };
    // Each case feeds its bytes and then closes the connection at once, so nothing waits for the
    // 15-second timeout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CFedConnections net;
        CHttpRequest::Ptr request = StartRequest(15);
        net.Feed(c.bytes);
        net.Close(c.closeError);
        // PollOut with 2 allows at most three polls. Within them a reset must surface as
        // ECONNRESET, and a malformed answer as -68.
        ASSERT_TRUE(PollOut(*request, net, 2));
        EXPECT_EQ(request->GetError(), c.error);
    }
}

}  // namespace
