#pragma once
// Copying and deleting whole file trees, as the installer needs them.
// A file's named forks are its extended attributes; its locked flag is the
// owner's write permission. Both operations return an error code (0 on
// success): -50 for a missing source or destination, -1234 for a folder
// copied into itself, -48 for a name that is taken, otherwise the errno of
// the failed call through TranslateErrno.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t eCopyIntoItself = -1234;
constexpr int32_t eNameTaken = -48;

// What CopyObject does when the destination folder already holds the name.
enum class EExisting {
    Fail,     // eNameTaken
    Replace,  // set the old object aside, copy, then delete it (or put it back)
};

// Bounds of the copy buffer: each file system's preferred block size is kept
// between them and the smaller of the two is used.
constexpr size_t kMinCopyBuffer = 1024;
constexpr size_t kMaxCopyBuffer = 2097152;

// Copies the file, link or folder tree at source into destinationFolder,
// keeping its name, contents, extended attributes, mode and times. A failed
// copy leaves nothing behind. On success *newPath (when given) is the path of
// the copy.
int32_t CopyObject(const char* source, const char* destinationFolder, EExisting existing,
                   std::string* newPath = nullptr);

// Deletes the file, link or folder tree at path, depth first; read-only
// files and folders are made writable first. The first error stops it.
int32_t DeleteObject(const char* path);

// The copy buffer's size for copying source into destinationFolder.
size_t CopyBufferSize(const char* source, const char* destinationFolder);

// "NAME k.ext" (or "NAME k" without an extension) for k in 1...9.
std::string SetAsideName(const std::string& name, int k);
