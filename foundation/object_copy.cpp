/*
 * Copies a file, folder, symbolic link or FIFO into a destination folder, and deletes such objects
 * recursively. CopyObject checks its arguments, refuses to copy a folder into itself and, when
 * allowed, renames an object of the same name aside under a numbered name. CCopier then walks the
 * source depth first with one shared buffer. Failures inside the walk are thrown as CError and
 * turned into return codes at the boundary of CopyObject and DeleteObject; a failed copy is
 * deleted and the set-aside object renamed back. Each copied object gets its times and mode last.
 */
#include "foundation/object_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/errors.h"

namespace {

// Throws the current errno through the errno translation.
[[noreturn]] void Fail() { ThrowErrno(0); }

void Check(int result) {
    if (result != 0) Fail();
}

class CFd {
public:
    // Owns a descriptor; the destructor closes it and ignores the result, while Close reports it.
    explicit CFd(int fd) : fd_(fd) {}
    ~CFd() {
        if (fd_ >= 0) close(fd_);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return fd_; }
    // Closing a written file can report a late write error.
    void Close() {
        const int fd = fd_;
        // Cleared before the check so a throwing close is not repeated by the destructor.
        fd_ = -1;
        Check(close(fd));
    }

private:
    int fd_;
};

class CDir {
public:
    // Throwing on failure means dir_ is never null when the destructor runs.
    explicit CDir(const std::string& path) : dir_(opendir(path.c_str())) {
        if (dir_ == nullptr) Fail();
    }
    ~CDir() { closedir(dir_); }
    CDir(const CDir&) = delete;
    CDir& operator=(const CDir&) = delete;

    // Every entry but "." and "..".
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error, so errno is reset before each call
        // and only a nonzero value afterwards marks a failure.
        errno = 0;
        while (const dirent* entry = readdir(dir_)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
            errno = 0;
        }
        if (errno != 0) Fail();
        return names;
    }

private:
    DIR* dir_;
};

size_t ClampBuffer(uint64_t size) {
    // Block sizes reported by the file systems are kept between kMinCopyBuffer and kMaxCopyBuffer.
    return static_cast<size_t>(std::clamp<uint64_t>(size, kMinCopyBuffer, kMaxCopyBuffer));
}

// Same device and inode means the same object, whatever paths lead to it.
bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Walks up from the destination folder; meeting the source means the copy
// would land inside itself. Leaving the source's volume ends the walk.
bool InsideSource(const struct stat& source, const char* destinationFolder) {
    // Resolving first keeps symbolic links and ".." in the destination from hiding the source.
    char* resolved = realpath(destinationFolder, nullptr);
    if (resolved == nullptr) return false;
    std::string path = resolved;
    std::free(resolved);
    while (true) {
        struct stat info;
        // A path that cannot be examined or lies on another device ends the walk without a match.
        if (stat(path.c_str(), &info) != 0 || info.st_dev != source.st_dev) return false;
        if (SameObject(info, source)) return true;
        if (path == "/") return false;
        const size_t slash = path.rfind('/');
        // Drops the last component; "/a" has its slash at 0 and becomes "/".
        path.resize(slash == 0 ? 1 : slash);
    }
}

// lstat, so a dangling symbolic link still counts as an existing name.
bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Extended attributes a file system will not take (ENOTSUP), and labels
// outside the user namespace that only the system may set, are left behind.
void CopyAttributes(int from, int to) {
    std::vector<char> names;
    while (true) {
        // Asks for the size first, then fetches; the loop repeats when the list grew in between.
        const ssize_t size = flistxattr(from, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return;
            Fail();
        }
        names.resize(static_cast<size_t>(size));
        const ssize_t got = flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) Fail();  // the list grew in between: ask again
    }
    std::vector<char> value;
    // The names come as NUL-separated strings, so each step moves past one name and its NUL.
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t size;
        while (true) {
            // Same size-then-fetch pattern per value, repeated while ERANGE reports a value that
            // grew.
            size = fgetxattr(from, name, nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<size_t>(size));
            size = fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            Fail();
        }
        if (fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) {
            const bool userName = std::strncmp(name, "user.", 5) == 0;
            // Failures on user attributes other than ENOTSUP still fail the copy.
            if (errno == ENOTSUP || (!userName && (errno == EPERM || errno == EACCES))) continue;
            Fail();
        }
    }
}

// Times after the contents (writing moves them), the mode last: a cleared
// owner write bit is the locked flag and would refuse everything after it.
void FinishAttributes(int to, const struct stat& info) {
    // Setting times before the mode lets a read-only mode be applied without blocking the
    // timestamp change.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    Check(futimens(to, times));
    Check(fchmod(to, info.st_mode & 07777));
}

class CCopier {
public:
    explicit CCopier(size_t bufferSize) : buffer_(bufferSize) {}

    void Copy(const std::string& from, const std::string& to) {
        struct stat info;
        // lstat, so a symbolic link is copied as a link rather than followed.
        Check(lstat(from.c_str(), &info));
        if (S_ISDIR(info.st_mode))
            CopyFolder(from, to, info);
        else if (S_ISREG(info.st_mode))
            CopyFile(from, to, info);
        else if (S_ISLNK(info.st_mode))
            CopyLink(from, to, info);
        else if (S_ISFIFO(info.st_mode))
            CopyFifo(to, info);
        else
            throw CError{eParamErr};  // devices and sockets are not copied
    }

private:
    void CopyFile(const std::string& from, const std::string& to, const struct stat& info) {
        CFd in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.get() < 0) Fail();
        // O_EXCL never overwrites an existing object; mode 0600 holds until FinishAttributes sets
        // the source's mode.
        CFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) Fail();
        // Reserving the whole size up front makes a full disk fail at once;
        // file systems without reservation copy as they go.
        if (info.st_size > 0) {
            // posix_fallocate returns its error instead of setting errno, so it is copied into
            // errno for Fail.
            const int reserved = posix_fallocate(out.get(), 0, info.st_size);
            if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
                errno = reserved;
                Fail();
            }
        }
        while (true) {
            const ssize_t got = read(in.get(), buffer_.data(), buffer_.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                Fail();
            }
            if (got == 0) break;
            // write may take fewer bytes than asked, so the rest of the chunk is written in
            // further calls.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = write(out.get(), buffer_.data() + done, static_cast<size_t>(got - done));
                if (put < 0) {
                    if (errno == EINTR) continue;
                    Fail();
                }
                done += put;
            }
        }
        // The reservation may exceed what the source held by the time it was read.
        struct stat written;
        Check(fstat(out.get(), &written));
        Check(ftruncate(out.get(), written.st_size));
        CopyAttributes(in.get(), out.get());
        FinishAttributes(out.get(), info);
        // Closed explicitly so a late write error fails the copy instead of being dropped by the
        // destructor.
        out.Close();
    }

    void CopyFolder(const std::string& from, const std::string& to, const struct stat& info) {
        // Private and writable while it fills; its own mode comes last.
        Check(mkdir(to.c_str(), 0700));
        std::vector<std::string> names = CDir(from).Names();
        // Sorting makes the copy order independent of the order readdir returns.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) Copy(from + "/" + name, to + "/" + name);
        // Attributes are applied after the entries are copied, since adding entries changes the
        // folder's times.
        CFd in(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (in.get() < 0) Fail();
        CFd out(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (out.get() < 0) Fail();
        CopyAttributes(in.get(), out.get());
        FinishAttributes(out.get(), info);
    }

    void CopyLink(const std::string& from, const std::string& to, const struct stat& info) {
        // A link's st_size is the length of its target; one extra byte lets a target that grew
        // meanwhile be detected.
        std::vector<char> target(static_cast<size_t>(info.st_size) + 1);
        const ssize_t length = readlink(from.c_str(), target.data(), target.size());
        if (length < 0) Fail();
        if (static_cast<size_t>(length) >= target.size()) throw CError{eParamErr};  // changed meanwhile
        target[static_cast<size_t>(length)] = '\0';
        Check(symlink(target.data(), to.c_str()));
        const timespec times[2] = {info.st_atim, info.st_mtim};
        // AT_SYMLINK_NOFOLLOW sets the link's own times, not its target's.
        Check(utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW));
    }

    void CopyFifo(const std::string& to, const struct stat& info) {
        Check(mkfifo(to.c_str(), 0600));
        const timespec times[2] = {info.st_atim, info.st_mtim};
        Check(utimensat(AT_FDCWD, to.c_str(), times, 0));
        Check(chmod(to.c_str(), info.st_mode & 07777));
    }

    std::vector<char> buffer_;  // allocated once per copy
};

void Delete(const std::string& path) {
    struct stat info;
    Check(lstat(path.c_str(), &info));
    if (S_ISDIR(info.st_mode)) {
        // A locked folder is unlocked so its entries can be listed and removed.
        if ((info.st_mode & S_IRWXU) != S_IRWXU) Check(chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU));
        for (const std::string& name : CDir(path).Names()) Delete(path + "/" + name);
        Check(rmdir(path.c_str()));
        return;
    }
    // Unlocking a locked file first, as the folder view shows it unlocked while it goes.
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        Check(chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR));
    Check(unlink(path.c_str()));
}

}  // namespace

std::string SetAsideName(const std::string& name, int k) {
    // A leading dot starts a hidden name, not an extension.
    const size_t dot = name.rfind('.');
    // "song.mp3" with k 2 gives "song 2.mp3"; ".hidden" with 1 gives ".hidden 1"; a name without a
    // dot gets the number at its end.
    const size_t at = (dot == std::string::npos || dot == 0) ? name.size() : dot;
    return name.substr(0, at) + " " + std::to_string(k) + name.substr(at);
}

size_t CopyBufferSize(const char* source, const char* destinationFolder) {
    struct stat info;
    struct statvfs volume;
    // The smaller of the two clamped block sizes wins; a failed stat or statvfs counts as
    // kMinCopyBuffer.
    const size_t fromSource = stat(source, &info) == 0 ? ClampBuffer(static_cast<uint64_t>(info.st_blksize)) : kMinCopyBuffer;
    const size_t toDestination =
        statvfs(destinationFolder, &volume) == 0 ? ClampBuffer(volume.f_bsize) : kMinCopyBuffer;
    return std::min(fromSource, toDestination);
}

int32_t CopyObject(const char* source, const char* destinationFolder, EExisting existing, std::string* newPath) {
    struct stat sourceInfo;
    struct stat folderInfo;
    // Null arguments, a missing source or a destination that is not a folder all give eParamErr.
    if (source == nullptr || destinationFolder == nullptr || lstat(source, &sourceInfo) != 0 ||
        stat(destinationFolder, &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return eParamErr;
    if (S_ISDIR(sourceInfo.st_mode) && InsideSource(sourceInfo, destinationFolder)) return eCopyIntoItself;

    std::string name = source;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Trailing slashes are stripped first, so "/music/album/" yields "album"; "/" alone stays "/"
    // and is rejected below.
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") return eParamErr;
    std::string folder = destinationFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A root destination joins as "/name" rather than "//name".
    const std::string target = (folder == "/" ? "" : folder) + "/" + name;

    std::string aside;
    if (Exists(target)) {
        if (existing == EExisting::Fail) return eNameTaken;
        // Tries the numbers 1 to 9; when all are taken the copy fails with eNameTaken.
        for (int k = 1; k <= 9 && aside.empty(); ++k) {
            const std::string candidate = folder + "/" + SetAsideName(name, k);
            if (!Exists(candidate)) aside = candidate;
        }
        if (aside.empty()) return eNameTaken;
        // A failed rename stops before anything is copied.
        if (rename(target.c_str(), aside.c_str()) != 0) return TranslateErrno(errno);
    }

    int32_t code = 0;
    try {
        CCopier copier(CopyBufferSize(source, destinationFolder));
        copier.Copy(source, target);
    } catch (const CError& error) {
        code = error.code;
    } catch (const std::bad_alloc&) {
        code = eOutOfMemory;
    }
    if (code != 0) {
        // Nothing of a failed copy stays, and the old object returns.
        if (Exists(target)) DeleteObject(target.c_str());
        // The rename back is attempted without checking its result; the copy's error code is what
        // is returned.
        if (!aside.empty()) rename(aside.c_str(), target.c_str());
        return code;
    }
    if (!aside.empty()) {
        // The copy is in place; an old object that cannot go is still reported.
        code = DeleteObject(aside.c_str());
    }
    // Set whenever the copy succeeded, even when the set-aside object could not be deleted.
    if (newPath != nullptr) *newPath = target;
    return code;
}

int32_t DeleteObject(const char* path) {
    // An empty path is rejected before any file system call.
    if (path == nullptr || *path == '\0') return eParamErr;
    try {
        Delete(path);
    } catch (const CError& error) {
        return error.code;
    }
    return 0;
}
