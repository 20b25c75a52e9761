// The HTTP response path: the bytes of an answer arrive in pieces on an
// in-memory connection and Poll parses status line, headers, chunked or
// close-delimited body, redirects (each new attempt reads the rest of the
// input) and deadlines. The first byte chooses piece sizes and options.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "identify/http_connection.h"
#include "identify/http_request.h"

int FuzzHttpResponse(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A redirect to a URL naming the HTTPS scheme starts a transfer through
    // the platform URL service, on its own thread and over the network: out
    // of this target's reach, and each one cost a leak scan of the process.
    for (size_t i = 0; i + 6 <= size; ++i) {
        if (strncasecmp(reinterpret_cast<const char*>(data) + i, "https:", 6) == 0) return 0;
    }
    const uint8_t options = data[0];
    ++data;
    --size;
    CScriptedHttp script;
    script.SetManualFeed(true);
    {
        CHttpRequest::Ptr request = CHttpRequest::Create("http://fuzz.test:8080/p?q=1");
        request->SetRetries(options & 1);
        request->SetFollowRedirects((options & 2) != 0);
        request->SetTimeout((options & 4) ? 0 : 30);
        request->Start();
        // Piece sizes 1, 2, 4, ... 128 bytes, one piece per poll.
        const size_t piece = size_t{1} << ((options >> 3) & 7);
        size_t at = 0;
        bool busy = true;
        while (busy && at < size) {
            const size_t n = std::min(piece, size - at);
            script.Last()->incoming().Enqueue(data + at, n);
            at += n;
            busy = request->Poll();
        }
        // The server closes (cleanly, or with a reset when bit 6 is set);
        // redirects and retries open connections that close at once.
        for (int round = 0; busy && round < 40; ++round) {
            script.Last()->SetDetachedState(EConnState::Closed, true, (options & 64) ? ECONNRESET : 0);
            busy = request->Poll();
        }
        if (busy) {
            script.AdvanceClock(1000);
            for (int round = 0; busy && round < 40; ++round) busy = request->Poll();
        }
        const int32_t length = request->GetResponseLength();
        if (length < 0 || request->GetHeaderCount() > 10) __builtin_trap();
        std::vector<char> copy(static_cast<size_t>(length) + 1);
        request->CopyResponse(copy.data(), copy.size());
        for (int32_t i = 0; i < request->GetHeaderCount(); ++i) {
            if (request->GetHeaderName(i).size() > 47 || request->GetHeaderValue(i).size() > 1023) __builtin_trap();
        }
        (void)request->FindHeader("Location");
    }
    return 0;
}
