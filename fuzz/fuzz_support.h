#pragma once
// Helpers shared by the fuzz targets: inputs as files without touching the
// disk, and HTTP answers served from memory through the connection seam.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CHttpConnection;

// The input as an anonymous in-memory file reachable by a path
// ("/proc/self/fd/N"); padTo extends it with zero bytes (a hole) so that
// readers that judge a file by its size see a long one.
class CMemFile {
public:
    CMemFile(const uint8_t* data, size_t size, size_t padTo = 0);
    ~CMemFile();
    CMemFile(const CMemFile&) = delete;
    CMemFile& operator=(const CMemFile&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// While it lives, every HTTP connection opened in the process is a detached
// one that already holds the next scripted answer and has closed; when the
// script is used up, connections are refused. Installs a manual clock so
// that no deadline passes on its own.
class CScriptedHttp {
public:
    CScriptedHttp();
    ~CScriptedHttp();
    CScriptedHttp(const CScriptedHttp&) = delete;
    CScriptedHttp& operator=(const CScriptedHttp&) = delete;

    void Add(std::string bytes) { answers_.push_back(std::move(bytes)); }
    // Opens served so far.
    size_t Opened() const { return opened_; }
    // The connection made by the last open, or null.
    CHttpConnection* Last() const { return connections_.empty() ? nullptr : connections_.back().get(); }
    // When set, a new connection stays connected and empty; the caller feeds it.
    void SetManualFeed(bool manual) { manualFeed_ = manual; }
    void AdvanceClock(double seconds);

private:
    static CHttpConnection* Make(const char* host, uint32_t port);
    CHttpConnection* MakeOne(const char* host, uint32_t port);

    std::deque<std::string> answers_;
    std::vector<std::unique_ptr<CHttpConnection>> connections_;
    size_t opened_ = 0;
    bool manualFeed_ = false;
    struct SClock;
    std::unique_ptr<SClock> clock_;
};

// A private folder for the files a target must put on a real file system,
// made once per process on tmpfs when there is one (writing a disk file per
// input waits on the disk) and removed with all it holds at exit.
const std::string& ScratchFolder();

// Splits the input at every byte equal to separator.
std::vector<std::string> SplitInput(const uint8_t* data, size_t size, char separator);
