/*
 * Downloads an update over HTTP or HTTPS on a worker thread into a destination file and, when that
 * file is an archive libarchive reads as zip, tar or 7-Zip, expands it into the file's folder.
 * Start launches Run on the thread; Run opens the file, has Transfer stream the body into it
 * through libcurl's callbacks, and then calls ExpandArchive. The atomic cancel_ flag is shared by
 * the thread, the curl callbacks and the expansion loops, and Cancel sets it and then joins the
 * thread. Run publishes its result through error_ and done_ and then calls SignalWork.
 */
#include "update/update_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "foundation/errors.h"
#include "identify/http_request.h"
#include "identify/url_access_job.h"
#include "foundation/work_signal.h"

namespace {

// The code Run and Transfer report once cancel_ is set, in place of whatever failure the abort
// itself caused.
constexpr int32_t kUserCancelled = -128;
constexpr long kMaxRedirects = CHttpRequest::kMaxRedirects;
constexpr long kConnectSeconds = 60;
// Block size in which libarchive reads the downloaded file.
constexpr size_t kArchiveBlock = 16384;

struct SCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct SArchiveWriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using CArchiveReader = std::unique_ptr<archive, SArchiveReadDeleter>;

// Shared by OnData and OnProgress through curl's user pointers; written is both the offset of the
// next pwrite and the final length, and writeErrno keeps the cause of a failed write that curl
// only reports as a write error.
struct STransferState {
    int fd = -1;
    off_t written = 0;
    bool truncated = false;
    int writeErrno = 0;
    const std::atomic<bool>* cancel = nullptr;
};

// The first bytes replace the placeholder byte; every write goes straight to
// the file so that its size on disk follows the transfer.
size_t OnData(char* data, size_t size, size_t count, void* user) {
    // Returning anything but length makes curl stop the transfer with a write error, so each
    // failure path returns 0 after noting errno.
    auto* state = static_cast<STransferState*>(user);
    const size_t length = size * count;
    if (state->cancel->load(std::memory_order_acquire)) return 0;
    // Only the first chunk truncates, removing the placeholder byte Run wrote; later chunks
    // continue at written.
    if (!state->truncated) {
        if (ftruncate(state->fd, 0) != 0) {
            state->writeErrno = errno;
            return 0;
        }
        state->truncated = true;
    }
    size_t done = 0;
    while (done < length) {
        // pwrite may write fewer bytes than asked, so the loop continues from the new offset;
        // EINTR retries without counting anything.
        const ssize_t n = pwrite(state->fd, data + done, length - done, state->written);
        if (n < 0) {
            if (errno == EINTR) continue;
            state->writeErrno = errno;
            return 0;
        }
        done += static_cast<size_t>(n);
        state->written += n;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<STransferState*>(user);
    // Curl calls this even while no data arrives (NOPROGRESS is 0), so a nonzero return aborts a
    // stalled transfer as soon as cancel_ is set.
    return state->cancel->load(std::memory_order_acquire) ? 1 : 0;
}

int32_t ArchiveError(archive* a) {
    const int err = archive_errno(a);
    // libarchive gives no errno for malformed data, which becomes eInvalidData.
    return err > 0 ? TranslateErrno(err) : eInvalidData;
}

// A reader for the archive kinds an update comes in. Anything else (a disk
// image, a package, a plain program) is left as downloaded.
CArchiveReader OpenArchive(const std::string& path) {
    // Throws only when the reader cannot be allocated; a file that is not a readable archive of
    // these formats gives nullptr. filter_all lets compressed tars, such as .tar.gz, open too.
    CArchiveReader reader(archive_read_new());
    if (!reader) throw CError{eOutOfMemory};
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), kArchiveBlock) != ARCHIVE_OK) return nullptr;
    return reader;
}

}  // namespace

CUpdateDownload::CUpdateDownload(std::string url, std::string destination)
    : url_(std::move(url)), destination_(std::move(destination)) {}

CUpdateDownload::~CUpdateDownload() { Cancel(); }

void CUpdateDownload::Start() {
    try {
        // The thread captures this, so the object must outlive it; the destructor's Cancel joins
        // it.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        // A system_error whose code is 0 still becomes an error, as -1.
        ThrowErrno(e.code().value() != 0 ? e.code().value() : -1);
    }
}

void CUpdateDownload::Cancel() {
    // The release store pairs with the acquire loads in the callbacks and loops; the join makes
    // Cancel block until Run has returned.
    cancel_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

void CUpdateDownload::Run() {
    int32_t error = 0;
    const int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = TranslateErrno(errno);
    } else {
        bool downloaded = false;
        // A file that cannot take even one byte fails before any network work starts.
        if (::write(fd, "", 1) != 1) {
            error = TranslateErrno(errno);
        } else {
            try {
                error = Transfer(fd);
            } catch (const CError& e) {
                error = e.code;
            } catch (...) {
                error = eOutOfMemory;
            }
            // downloaded is true only when Transfer returned 0.
            downloaded = error == 0;
        }
        ::close(fd);
        // A failed or cancelled download removes the partial file; a complete one stays even when
        // expansion fails.
        if (downloaded) {
            // A failed expansion keeps the download itself: it is complete.
            try {
                if (IsExpandableArchive(destination_)) {
                    const size_t slash = destination_.find_last_of('/');
                    // Example: "/tmp/u.zip" expands into "/tmp", "/u.zip" into "/" (a slash at 0
                    // keeps the root) and "u.zip" into ".".
                    const std::string folder =
                        slash == std::string::npos ? "." : destination_.substr(0, slash == 0 ? 1 : slash);
                    error = ExpandArchive(destination_, folder, &cancel_);
                }
            } catch (const CError& e) {
                error = e.code;
            }
        } else {
            ::unlink(destination_.c_str());
        }
    }
    // A failure seen after Cancel is reported as cancelled, but a run that ended with 0 keeps its
    // success.
    if (cancel_.load(std::memory_order_acquire) && error != 0) error = kUserCancelled;
    // Relaxed is enough because the release store of done_ publishes error_ to a reader that loads
    // done_ with acquire.
    error_.store(error, std::memory_order_relaxed);
    done_.store(true, std::memory_order_release);
    // Called only after both results are stored.
    SignalWork();
}

int32_t CUpdateDownload::Transfer(int fd) {
    InitTransferLibrary();
    std::unique_ptr<CURL, SCurlDeleter> curl(curl_easy_init());
    if (!curl) return eOutOfMemory;
    CURL* h = curl.get();
    STransferState state;
    state.fd = fd;
    state.cancel = &cancel_;
    const std::string userAgent = CHttpRequest::UserAgent();

    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    // Both the first URL and every redirect target are limited to HTTP and HTTPS.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, needed when it runs off the main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An error page must not end up as the downloaded update.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    // The transfer fails when fewer than 1 byte per second arrives for kStallSeconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(h);
    // Checked first, because a cancel makes OnData or OnProgress abort and curl's own code would
    // otherwise be reported.
    if (cancel_.load(std::memory_order_acquire)) return kUserCancelled;
    // A failed write shows up in code as a curl write error; the saved errno names the real cause.
    if (state.writeErrno != 0) return TranslateErrno(state.writeErrno);
    if (code != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        return TransferErrorCode(code, osErrno);
    }
    // An empty body leaves an empty file, not the placeholder byte.
    if (ftruncate(fd, state.written) != 0) return TranslateErrno(errno);
    return 0;
}

// True only when the file opens as one of OpenArchive's formats and a first entry header reads,
// with or without a warning; an empty archive gives false.
bool IsExpandableArchive(const std::string& path) {
    CArchiveReader reader = OpenArchive(path);
    if (!reader) return false;
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}

int32_t ExpandArchive(const std::string& path, const std::string& folder, const std::atomic<bool>* cancel) {
    CArchiveReader reader = OpenArchive(path);
    if (!reader) return eInvalidData;
    std::unique_ptr<archive, SArchiveWriteDeleter> writer(archive_write_disk_new());
    if (!writer) return eOutOfMemory;
    // Modes keep their execute bits; set-id bits and owners are not restored.
    // Entries are placed below the folder by prefixing its path, so absolute
    // entry names are refused here rather than by the library; the folder's
    // real path keeps its own links out of the symbolic-link check.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    // realpath also fails for a folder that does not exist, returning its errno.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return TranslateErrno(errno);
    // For the root "/" no slash is added, so entry "a/b" becomes "/a/b"; for "/tmp" it becomes
    // "/tmp/a/b".
    const std::string prefix = std::string(real.get()) + (real.get()[1] != '\0' ? "/" : "");
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return kUserCancelled;
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Values below ARCHIVE_WARN are failures; warnings are accepted and the entry is still
        // written.
        if (r < ARCHIVE_WARN) return ArchiveError(reader.get());
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || name[0] == '/' || name[0] == '\0') return eInvalidData;
        archive_entry_set_pathname(entry, (prefix + name).c_str());
        // Hard-link targets are paths too and get the same prefix, so a relative target resolves
        // inside the folder.
        if (const char* link = archive_entry_hardlink(entry)) {
            if (link[0] == '/') return eInvalidData;
            archive_entry_set_hardlink(entry, (prefix + link).c_str());
        }
        r = archive_write_header(writer.get(), entry);
        if (r < ARCHIVE_WARN) return ArchiveError(writer.get());
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            r = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return ArchiveError(reader.get());
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return ArchiveError(writer.get());
            // Cancel is checked before every header and after every data block, so a large entry
            // can stop midway and stay partly written.
            if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return kUserCancelled;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return ArchiveError(writer.get());
    }
    // Closing completes the disk writer's work, and its failure is reported even when every entry
    // was written.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) return ArchiveError(writer.get());
    return 0;
}
