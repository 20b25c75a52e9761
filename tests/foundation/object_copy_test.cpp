/*
 * Tests for copying, deleting and naming file-system objects, all inside temporary folders.
 * CopyObject is checked on a whole tree for contents, permission bits, nanosecond modification
 * times, link targets and user extended attributes. It is also checked for its refusals, and for
 * Replace mode, which moves the old object aside under a SetAsideName name, drops it after success
 * and puts it back after a failure. DeleteObject must get through locked files and folders.
 * CopyBufferSize must follow both file systems' block sizes within fixed bounds. Calls whose
 * outcome depends on permission bits run inside a CWithoutRootOverride scope.
 */
#include "foundation/object_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "support/temp_dir.h"
#include "support/without_root_override.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link is described itself rather than its target. A failure is only a non-fatal
// expectation, and the zeroed struct is returned.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorted so that comparisons with expected lists do not depend on directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

void SetTimes(const std::string& path, time_t seconds, long nanoseconds) {
    // Access time is set 100 seconds before the modification time, so a copy that swapped the two
    // fails the checks. AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target.
    const timespec times[2] = {{seconds - 100, 0}, {seconds, nanoseconds}};
    // A fatal assertion here ends only this helper, not the calling test.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    // False when the file system refuses user attributes; the tree test then skips its attribute
    // checks.
    return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::string Attribute(const std::string& path, const std::string& name) {
    char value[256];
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    return size < 0 ? "<none>" : std::string(value, static_cast<size_t>(size));
}

// What the copy of one entry must keep.
struct Expected {
    // Path relative to the copied root; the empty name stands for the root itself.
    const char* name;
    // Expected permission bits; 0 for links, whose mode is never checked.
    mode_t mode;
    const char* content;  // files only
    const char* link;     // links only
    time_t mtime;
};

// A tree with a large file (several buffers), an empty file, a locked file,
// a locked folder with an executable inside, and links.
std::vector<Expected> MakeTree(const CTempDir& dir, const std::string& root) {
    // 5 MiB plus 17 bytes, so the size is not a multiple of any power-of-two buffer and the last
    // read is a partial one.
    const std::string big(5 * 1024 * 1024 + 17, 'b');
    dir.Write("src/Melodex.app/bin/melodex", "#!/bin/sh\necho run\n");
    dir.Write("src/Melodex.app/share/big.bin", big);
    dir.Write("src/Melodex.app/share/empty", "");
    dir.Write("src/Melodex.app/share/locked.txt", "locked");
    dir.Write("src/Melodex.app/docs/readme", "docs");
    // Relative target, resolved from the root, so the copy must keep the text of the target rather
    // than an absolute path.
    symlink("bin/melodex", (root + "/link").c_str());
    // Dangling link: the copy must create the link without following it.
    symlink("/nonexistent/target", (root + "/share/dangling").c_str());
    std::vector<Expected> expected = {
        {"bin/melodex", 0755, "#!/bin/sh\necho run\n", nullptr, 1000000001},
        {"share/big.bin", 0640, nullptr, nullptr, 1000000002},
        {"share/empty", 0600, "", nullptr, 1000000003},
        {"share/locked.txt", 0444, "locked", nullptr, 1000000004},
        {"docs/readme", 0644, "docs", nullptr, 1000000005},
        {"link", 0, nullptr, "bin/melodex", 1000000006},
        {"share/dangling", 0, nullptr, "/nonexistent/target", 1000000007},
        {"docs", 0555, nullptr, nullptr, 1000000008},
        {"bin", 0750, nullptr, nullptr, 1000000009},
        {"share", 0700, nullptr, nullptr, 1000000010},
        {"", 0755, nullptr, nullptr, 1000000011},
    };
    // Files first, folders last: setting a folder's entries moves its times.
    for (const Expected& entry : expected) {
        // The empty name maps to the root folder itself.
        const std::string path = entry.name[0] ? root + "/" + entry.name : root;
        // chmod follows links, so it is skipped for them; on the dangling link it would fail.
        if (entry.link == nullptr) chmod(path.c_str(), entry.mode);
        // The same 123456789 ns everywhere lets the checks catch a copy that keeps only whole
        // seconds.
        SetTimes(path, entry.mtime, 123456789);
    }
    return expected;
}

}  // namespace

TEST(ObjectCopy, TreeKeepsContentsModesTimesLinksAndAttributes) {
    CTempDir dir;
    const std::string root = dir.File("src/Melodex.app");
    fs::create_directories(dir.File("dest"));
    const std::vector<Expected> expected = MakeTree(dir, root);
    chmod((root + "/docs").c_str(), 0755);
    // The value holds an embedded NUL (9 bytes), so it must be copied by length, not as a C
    // string.
    const bool haveAttributes = SetAttribute(root + "/bin/melodex", "user.fork", std::string("res\0ource", 9)) &&
                                SetAttribute(root + "/docs", "user.folder", "info") &&
                                SetAttribute(root + "/share/locked.txt", "user.tag", "t");
    chmod((root + "/docs").c_str(), 0555);
    SetTimes(root + "/docs", 1000000008, 123456789);

    std::string newPath;
    {
        CWithoutRootOverride asUser;
        // The destination is the folder to copy into; newPath receives that folder plus the
        // source's last name.
        ASSERT_EQ(CopyObject(root.c_str(), dir.File("dest").c_str(), EExisting::Fail, &newPath), 0);
    }
    EXPECT_EQ(newPath, dir.File("dest/Melodex.app"));

    for (const Expected& entry : expected) {
        SCOPED_TRACE(entry.name);
        const std::string copy = entry.name[0] ? newPath + "/" + entry.name : newPath;
        const struct stat info = StatOf(copy);
        // Folders are checked too, which holds only if the copy sets a folder's times after
        // filling it.
        EXPECT_EQ(info.st_mtim.tv_sec, entry.mtime);
        EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
        if (entry.link != nullptr) {
            ASSERT_TRUE(S_ISLNK(info.st_mode));
            EXPECT_EQ(fs::read_symlink(copy).string(), entry.link);
            continue;
        }
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
        EXPECT_EQ(info.st_mode & 07777, entry.mode);
        if (S_ISREG(info.st_mode)) {
            const std::string original = entry.name[0] ? root + "/" + entry.name : root;
            // big.bin has no content in the table, so every file is compared with its original
            // instead.
            EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(original));
            if (entry.content != nullptr) {
                EXPECT_EQ(ReadFileBytes(copy), entry.content);
            }
        }
    }
    if (haveAttributes) {
        EXPECT_EQ(Attribute(newPath + "/bin/melodex", "user.fork"), std::string("res\0ource", 9));
        EXPECT_EQ(Attribute(newPath + "/docs", "user.folder"), "info");
        EXPECT_EQ(Attribute(newPath + "/share/locked.txt", "user.tag"), "t");
    } else {
        // The test still passes; the line only reports in gtest's style which checks were left
        // out.
        std::printf("[ SKIPPED  ] extended attributes: the temporary folder's file system has none\n");
    }
}

TEST(ObjectCopy, RefusesMissingObjectsTakenNamesAndCopiesIntoItself) {
    CTempDir dir;
    dir.Write("tree/sub/deeper/file", "x");
    dir.Write("other/tree", "taken");
    dir.Write("file", "f");
    // tree/sub/back points at tree itself, so tree/sub/back/sub resolves into the source and must
    // be caught as copying into itself.
    symlink(dir.File("tree").c_str(), dir.File("tree/sub/back").c_str());
    struct Case {
        std::string source;
        std::string destination;
        EExisting existing;
        int32_t code;
    } cases[] = {
        {dir.File("missing"), dir.File("other"), EExisting::Replace, eParamErr},
        {dir.File("tree"), dir.File("missing"), EExisting::Replace, eParamErr},
        {dir.File("tree"), dir.File("file"), EExisting::Replace, eParamErr},
        {dir.File("tree"), dir.File("tree"), EExisting::Replace, eCopyIntoItself},
        {dir.File("tree"), dir.File("tree/sub/deeper"), EExisting::Replace, eCopyIntoItself},
        {dir.File("tree"), dir.File("tree/sub/back/sub"), EExisting::Replace, eCopyIntoItself},
        {dir.File("tree/"), dir.File("tree/sub/"), EExisting::Replace, eCopyIntoItself},
        {dir.File("tree"), dir.File("other"), EExisting::Fail, eNameTaken},
    };
    // Every case runs on the same folders, so each refusal must leave them as it found them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        EXPECT_EQ(CopyObject(c.source.c_str(), c.destination.c_str(), c.existing), c.code);
    }
    // No case may have created anything inside the source, not even a partial copy.
    EXPECT_EQ(Entries(dir.File("tree")), std::vector<std::string>{"sub"}) << "nothing was copied";
    EXPECT_EQ(Entries(dir.File("tree/sub")), (std::vector<std::string>{"back", "deeper"}));
    // The Fail case must not touch the object that already holds the name.
    EXPECT_EQ(ReadFileBytes(dir.File("other/tree")), "taken");
}

TEST(ObjectCopy, SetAsideNamesPutTheDigitBeforeTheExtension) {
    const struct {
        const char* name;
        int k;
        const char* expected;
    } cases[] = {
        {"Melodex.app", 1, "Melodex 1.app"}, {"Sonaria", 9, "Sonaria 9"},
        {"a.tar.gz", 2, "a.tar 2.gz"},      {".hidden", 3, ".hidden 3"},
        {"name.", 4, "name 4."},
    };
    // The digit goes before the last dot only. A name whose only dot leads (".hidden") counts as
    // having no extension, and a trailing dot stays after the digit.
    for (const auto& c : cases) EXPECT_EQ(SetAsideName(c.name, c.k), c.expected) << c.name;
}

TEST(ObjectCopy, ReplacingSetsTheOldObjectAsideAndDeletesItAfterwards) {
    CTempDir dir;
    dir.Write("new/Sonaria.sh", "new script");
    dir.Write("scripts/Sonaria.sh", "old script");
    // The first set-aside name is already taken, so the old file must go under the next free one.
    dir.Write("scripts/Sonaria 1.sh", "a user's own file");
    // The old file is read-only; only its folder's permissions matter for moving it aside and
    // deleting it.
    chmod(dir.File("scripts/Sonaria.sh").c_str(), 0444);
    std::string newPath;
    {
        CWithoutRootOverride asUser;
        ASSERT_EQ(CopyObject(dir.File("new/Sonaria.sh").c_str(), dir.File("scripts").c_str(), EExisting::Replace,
                             &newPath),
                  0);
    }
    EXPECT_EQ(newPath, dir.File("scripts/Sonaria.sh"));
    EXPECT_EQ(ReadFileBytes(newPath), "new script");
    // Only the new file and the untouched user's file remain, so the set-aside copy was deleted
    // after the copy succeeded.
    EXPECT_EQ(Entries(dir.File("scripts")), (std::vector<std::string>{"Sonaria 1.sh", "Sonaria.sh"}))
        << "the set-aside copy is gone and the taken name untouched";
    EXPECT_EQ(ReadFileBytes(dir.File("scripts/Sonaria 1.sh")), "a user's own file");

    // Together with "Sonaria 1.sh", this takes every set-aside name from 1 to 9.
    for (int k = 2; k <= 9; ++k) dir.Write("scripts/" + SetAsideName("Sonaria.sh", k), "taken");
    EXPECT_EQ(CopyObject(dir.File("new/Sonaria.sh").c_str(), dir.File("scripts").c_str(), EExisting::Replace),
              eNameTaken)
        << "no free name to set the old one aside";
    // With no free name, the refusal leaves the existing file in place.
    EXPECT_EQ(ReadFileBytes(newPath), "new script");
}

TEST(ObjectCopy, FailedReplaceRemovesThePartialCopyAndRestoresTheOldObject) {
    CTempDir dir;
    dir.Write("new/Melodex.app/bin/melodex", "new");
    dir.Write("new/Melodex.app/zz/secret", "unreadable");
    // Mode 0000 makes reading this file fail while the root override is off, so the copy stops
    // midway with EACCES.
    chmod(dir.File("new/Melodex.app/zz/secret").c_str(), 0000);
    dir.Write("opt/Melodex.app/bin/melodex", "old");
    int32_t code;
    {
        CWithoutRootOverride asUser;
        code = CopyObject(dir.File("new/Melodex.app").c_str(), dir.File("opt").c_str(), EExisting::Replace);
    }
    // The errno value itself comes back as the result code.
    EXPECT_EQ(code, EACCES);
    // Only the old name is left: the partial copy and the set-aside name are both gone, and the
    // old contents are back.
    EXPECT_EQ(Entries(dir.File("opt")), std::vector<std::string>{"Melodex.app"});
    EXPECT_EQ(ReadFileBytes(dir.File("opt/Melodex.app/bin/melodex")), "old");

    // Without an old object, a failed copy leaves nothing at all.
    fs::remove_all(dir.File("opt/Melodex.app"));
    {
        CWithoutRootOverride asUser;
        code = CopyObject(dir.File("new/Melodex.app").c_str(), dir.File("opt").c_str(), EExisting::Replace);
    }
    EXPECT_EQ(code, EACCES);
    // Without an old object there is nothing to restore, and the partial copy is still removed.
    EXPECT_TRUE(Entries(dir.File("opt")).empty());
}

TEST(ObjectCopy, BufferFollowsTheFileSystemsWithinBounds) {
    CTempDir dir;
    const std::string file = dir.Write("file", "x");
    struct stat info {};
    struct statvfs volume {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    ASSERT_EQ(statvfs(dir.path().c_str(), &volume), 0);
    // Each block size is clamped into 1 KiB to 2 MiB and the smaller one wins. For example,
    // st_blksize 4096 with f_bsize 4096 gives 4096, while a reported 4 MiB would be cut to 2 MiB.
    const size_t expected = std::min(std::clamp<size_t>(static_cast<size_t>(info.st_blksize), 1024, 2097152),
                                     std::clamp<size_t>(volume.f_bsize, 1024, 2097152));
    EXPECT_EQ(CopyBufferSize(file.c_str(), dir.path().c_str()), expected);
    // A procfs source may report an unusual block size, so only the lower bound is checked.
    EXPECT_GE(CopyBufferSize("/proc/self/status", dir.path().c_str()), kMinCopyBuffer);
    EXPECT_LE(CopyBufferSize(file.c_str(), dir.path().c_str()), kMaxCopyBuffer);
}

TEST(ObjectCopy, DeleteRemovesLockedFilesAndFoldersDepthFirst) {
    CTempDir dir;
    dir.Write("app/bin/melodex", "x");
    dir.Write("app/locked/inner/file", "y");
    dir.Write("app/readonly.txt", "z");
    symlink("/nonexistent", dir.File("app/link").c_str());
    // A read-only file, an unreadable folder and a folder without write permission, each of which
    // DeleteObject must open up before removing it.
    chmod(dir.File("app/readonly.txt").c_str(), 0444);
    chmod(dir.File("app/locked/inner").c_str(), 0500);
    chmod(dir.File("app/locked").c_str(), 0000);
    {
        CWithoutRootOverride asUser;
        EXPECT_EQ(DeleteObject(dir.File("app").c_str()), 0);
    }
    EXPECT_TRUE(Entries(dir.path()).empty());
    // A second delete of the same path reports eFileNotFound.
    EXPECT_EQ(DeleteObject(dir.File("app").c_str()), eFileNotFound);

    // A folder whose own parent is locked: the first error stops the deletion.
    dir.Write("parent/app/file", "x");
    // 0500 forbids removing entries from parent, while app itself stays writable.
    chmod(dir.File("parent").c_str(), 0500);
    int32_t code;
    {
        CWithoutRootOverride asUser;
        code = DeleteObject(dir.File("parent/app/file").c_str());
        // Deleting inside app still works, since app keeps its write permission.
        EXPECT_EQ(code, 0);
        code = DeleteObject(dir.File("parent/app").c_str());
    }
    // Removing app needs write permission on parent, so EACCES is returned and app stays.
    EXPECT_EQ(code, EACCES);
    EXPECT_TRUE(fs::exists(dir.File("parent/app")));
}
