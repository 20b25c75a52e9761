/*
 * Turns a path into a file reference: FileRefPath makes a relative path absolute by prefixing the
 * working folder, MakeFileRef adds the device and inode read with stat, and SameFile compares only
 * those two numbers, so one file is matched under any of its names.
 */
#include "library/file_ref.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/errors.h"
#include "foundation/files.h"

std::string FileRefPath(const char* path) {
    CheckPathLength(path);
    if (*path == '\0') throw CError{eFileNotFound};
    std::string absolute;
    if (path[0] == '/') {
        absolute = path;
    } else {
        auto cwd = std::make_unique<char[]>(kMaxPathLength + 1);
        if (getcwd(cwd.get(), kMaxPathLength + 1) == nullptr) ThrowErrno(0);
        absolute = cwd.get();
        // A working folder of "/" already ends with a slash, so "/" and "a.mp3" give "/a.mp3", not
        // "//a.mp3".
        if (absolute.back() != '/') absolute += '/';
        absolute += path;
    }
    CheckPathLength(absolute.c_str());
    return absolute;
}

CFileRef MakeFileRef(const char* path) {
    CFileRef ref;
    ref.path = FileRefPath(path);
    struct stat info;
    if (stat(ref.path.c_str(), &info) != 0) ThrowErrno(0);
    ref.device = info.st_dev;
    ref.inode = info.st_ino;
    return ref;
}

bool SameFile(const CFileRef& a, const CFileRef& b) {
    return a.IsSet() && b.IsSet() && a.device == b.device && a.inode == b.inode;
}

const char* FileRefName(const CFileRef& ref) {
    const char* path = ref.path.c_str();
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
