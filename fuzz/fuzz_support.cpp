/*
 * Gives fuzz targets file paths and HTTP connections that need neither disk nor network. CMemFile
 * writes the input into a memfd reachable through /proc/self/fd, and ScratchFolder makes one
 * temporary folder on first use and removes it at exit. CScriptedHttp registers itself through a
 * global pointer as the connection factory and installs a manual clock; its destructor undoes
 * both, so one instance at a time is what the pointer supports.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/clock.h"
#include "identify/http_connection.h"

namespace {

CScriptedHttp* gScript = nullptr;

void Die(const char* what) {
    std::perror(what);
    std::abort();
}

struct SScratch {
    std::string path;
    SScratch() {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/melodex-fuzz-XXXXXX";
            // mkdtemp rewrites the XXXXXX in place, hence the writable buffer; /tmp is tried only
            // when /dev/shm fails.
            if (mkdtemp(pattern.data()) != nullptr) {
                path = pattern;
                return;
            }
        }
        Die("mkdtemp");
    }
    ~SScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& ScratchFolder() {
    // Made on first call; its destructor removes the folder at normal exit.
    static const SScratch scratch;
    return scratch.path;
}

CMemFile::CMemFile(const uint8_t* data, size_t size, size_t padTo) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) Die("memfd_create");
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd_, data + done, size - done);
        // Writes may be partial or interrupted: EINTR retries, while any other error or a
        // zero-byte write aborts.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Die("write");
        done += static_cast<size_t>(n);
    }
    // Extending with ftruncate leaves a hole of zero bytes; a padTo not above size leaves the file
    // as written.
    if (padTo > size && ftruncate(fd_, static_cast<off_t>(padTo)) != 0) Die("ftruncate");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

CMemFile::~CMemFile() { close(fd_); }

struct CScriptedHttp::SClock {
    CManualClock clock;
};

CScriptedHttp::CScriptedHttp() : clock_(std::make_unique<SClock>()) {
    SetClock(&clock_->clock);
    gScript = this;
    CHttpConnection::SetFactory(&CScriptedHttp::Make);
}

CScriptedHttp::~CScriptedHttp() {
    CHttpConnection::SetFactory(nullptr);
    gScript = nullptr;
    SetClock(nullptr);
}

void CScriptedHttp::AdvanceClock(double seconds) { clock_->clock.Advance(seconds); }

// Relies on gScript, which is set only while a CScriptedHttp lives.
CHttpConnection* CScriptedHttp::Make(const char* host, uint32_t port) { return gScript->MakeOne(host, port); }

CHttpConnection* CScriptedHttp::MakeOne(const char* host, uint32_t port) {
    ++opened_;
    // The script owns every connection until it is destroyed, so the pointers returned here and by
    // Last stay valid meanwhile.
    connections_.push_back(CHttpConnection::CreateDetached(host, port));
    CHttpConnection* connection = connections_.back().get();
    // With manual feed, the connection stays connected and empty. With an empty script, it is
    // refused with ECONNREFUSED. Otherwise the next answer is queued and the connection is already
    // closed cleanly, so a reader sees the whole answer and then its end.
    if (manualFeed_) {
        connection->SetDetachedState(EConnState::Connected, true, 0);
    } else if (answers_.empty()) {
        connection->SetDetachedState(EConnState::Closed, false, ECONNREFUSED);
    } else {
        connection->incoming().Enqueue(answers_.front().data(), answers_.front().size());
        answers_.pop_front();
        connection->SetDetachedState(EConnState::Closed, true, 0);
    }
    return connection;
}

std::vector<std::string> SplitInput(const uint8_t* data, size_t size, char separator) {
    // Starts with one empty piece, so n separators give n + 1 pieces: "a", 0x1E, 0x1E, "b" yields
    // "a", "" and "b", and an empty input yields one empty piece.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<char>(data[i]) == separator) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(data[i]));
        }
    }
    return pieces;
}
