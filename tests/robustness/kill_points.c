// Preloaded into a program under test: counts every call that can change a
// file (and every write to any descriptor) and kills the process with SIGKILL
// just before call number MELODEX_KILL_AT. With MELODEX_KILL_COUNT naming a
// file, the number of calls made is written there when the process exits.
// Instead of killing, MELODEX_FAULT_AT=N does what another program might do
// at that moment, then lets the call go on: MELODEX_FAULT="remove PATH",
// "readonly PATH" or "replace PATH SOURCE" (SOURCE is renamed over PATH).
// MELODEX_KILL_LOG names a file that receives the name of every counted call,
// a line each, in order.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long gCount;
// -1 never matches, because Point numbers calls from 1 upwards, so no kill happens unless
// MELODEX_KILL_AT is set; the same holds for gFaultAt below.
static long gKillAt = -1;
static long gFaultAt = -1;

// Runs when the library loads, before the program's main, so both points are read once and later
// changes to the environment inside the process don't move them. An empty value keeps -1, and text
// that strtol can't parse gives 0, which also never matches.
__attribute__((constructor)) static void ReadKillPoint(void) {
    const char* at = getenv("MELODEX_KILL_AT");
    if (at != NULL && *at != '\0') gKillAt = strtol(at, NULL, 10);
    const char* fault = getenv("MELODEX_FAULT_AT");
    if (fault != NULL && *fault != '\0') gFaultAt = strtol(fault, NULL, 10);
}

// Raw system calls, so the fault is no counted call itself.
static void Fault(void) {
    const char* injected = getenv("MELODEX_FAULT");
    if (injected == NULL) return;
    char op[16], path[4096], source[4096];
    // The widths 15 and 4095 leave room for the terminator in the 16 and 4096 byte buffers, and a
    // path holding a space splits into two fields. For example, "replace /x/a.mp3 /x/replacement"
    // gives fields == 3.
    const int fields = sscanf(injected, "%15s %4095s %4095s", op, path, source);
    // Removing and making read-only need two fields and replacing needs all three. Results are
    // ignored: the fault is done or not, and the call it came before goes on regardless.
    if (fields >= 2 && strcmp(op, "remove") == 0) syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    if (fields >= 2 && strcmp(op, "readonly") == 0) syscall(SYS_fchmodat, AT_FDCWD, path, 0444);
    // renameat puts SOURCE over PATH in one step, so PATH then names a different file holding
    // SOURCE's bytes, and SOURCE no longer exists.
    if (fields == 3 && strcmp(op, "replace") == 0) syscall(SYS_renameat, AT_FDCWD, source, AT_FDCWD, path);
}

// Runs only on a normal exit. A run killed by Point never gets here, so the count file is written
// only by uninterrupted runs.
__attribute__((destructor)) static void WriteCount(void) {
    const char* path = getenv("MELODEX_KILL_COUNT");
    if (path == NULL || *path == '\0') return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%ld\n", __atomic_load_n(&gCount, __ATOMIC_SEQ_CST));
    // Raw system calls: the count must not count itself.
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Without SYS_write, the wrapped write below would call Point and raise the count it is
    // reporting.
    syscall(SYS_write, fd, text, (size_t)n);
    syscall(SYS_close, fd);
}

// Before the kill, the name of the call it interrupts goes to
// MELODEX_KILL_COUNT with ".at" appended.
static void Point(const char* call) {
    // The increment returns the new value, so the first counted call is number 1 and calls from
    // several threads each get their own number. This matches the test's trace, where line i is
    // call i + 1.
    const long n = __atomic_add_fetch(&gCount, 1, __ATOMIC_SEQ_CST);
    const char* log = getenv("MELODEX_KILL_LOG");
    if (log != NULL && *log != '\0') {
        // The log is opened and closed for each call, with O_APPEND so lines follow the order of
        // the calls. Raw system calls keep this write from being counted and from entering Point
        // again.
        const long fd = syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[64];
            // snprintf cuts any longer name to 63 bytes plus the newline; every name passed in
            // here is far shorter.
            const int length = snprintf(line, sizeof line, "%s\n", call);
            syscall(SYS_write, fd, line, (size_t)length);
            syscall(SYS_close, fd);
        }
    }
    // The fault comes first, so when both points name the same call, the file is changed before
    // the process dies.
    if (n == gFaultAt) Fault();
    if (n != gKillAt) return;
    const char* path = getenv("MELODEX_KILL_COUNT");
    if (path != NULL && *path != '\0') {
        char at[4096];
        // The ".at" file receives the bare call name with no newline.
        snprintf(at, sizeof at, "%s.at", path);
        const long fd = syscall(SYS_openat, AT_FDCWD, at, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            syscall(SYS_write, fd, call, strlen(call));
            syscall(SYS_close, fd);
        }
    }
    // SIGKILL can't be caught, so no destructor, stdio flush or cleanup runs; the parent sees the
    // child die by signal 9.
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
}

// memcpy: ISO C has no cast from an object pointer to a function pointer.
#define REAL(name)                                  \
    static __typeof__(name)* real_##name;           \
    if (real_##name == NULL) {                      \
        void* found = dlsym(RTLD_NEXT, #name);      \
        memcpy(&real_##name, &found, sizeof found); \
    }

// O_RDONLY is 0, so an open with no write, create, truncate or append bit is not counted. O_CREAT
// alone does count.
static int Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }

static mode_t ModeArgument(int flags, va_list ap) {
    // A mode is read only when the flags say one was passed, since reading a variadic argument
    // that wasn't given is undefined. O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is
    // compared; otherwise 0 goes on, and the real open ignores it.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

// Each wrapper finds the next definition of its name once through REAL, numbers the call with
// Point and then passes every argument through unchanged. A write to any descriptor, stdout
// included, counts.
ssize_t write(int fd, const void* bytes, size_t n) {
    REAL(write);
    Point("write");
    return real_write(fd, bytes, n);
}
ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at) {
    REAL(pwrite);
    Point("pwrite");
    return real_pwrite(fd, bytes, n, at);
}
ssize_t pwrite64(int fd, const void* bytes, size_t n, off64_t at) {
    REAL(pwrite64);
    Point("pwrite64");
    return real_pwrite64(fd, bytes, n, at);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    REAL(writev);
    Point("writev");
    return real_writev(fd, iov, count);
}
size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
    REAL(fwrite);
    Point("fwrite");
    return real_fwrite(bytes, size, count, stream);
}
int fputs(const char* text, FILE* stream) {
    REAL(fputs);
    Point("fputs");
    return real_fputs(text, stream);
}
// fflush and fclose count for every stream, including streams opened only for reading.
int fflush(FILE* stream) {
    REAL(fflush);
    Point("fflush");
    return real_fflush(stream);
}
int fclose(FILE* stream) {
    REAL(fclose);
    Point("fclose");
    return real_fclose(stream);
}
int fsync(int fd) {
    REAL(fsync);
    Point("fsync");
    return real_fsync(fd);
}
int fdatasync(int fd) {
    REAL(fdatasync);
    Point("fdatasync");
    return real_fdatasync(fd);
}
int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    Point("ftruncate");
    return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off64_t length) {
    REAL(ftruncate64);
    Point("ftruncate64");
    return real_ftruncate64(fd, length);
}
int truncate(const char* path, off_t length) {
    REAL(truncate);
    Point("truncate");
    return real_truncate(path, length);
}
// Calls whose names begin with "rename", and linkat, are the ones the fault test always includes
// among its points.
int rename(const char* from, const char* to) {
    REAL(rename);
    Point("rename");
    return real_rename(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    Point("renameat");
    return real_renameat(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    REAL(renameat2);
    Point("renameat2");
    return real_renameat2(fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) {
    REAL(link);
    Point("link");
    return real_link(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    Point("linkat");
    return real_linkat(fromDir, from, toDir, to, flags);
}
int unlink(const char* path) {
    REAL(unlink);
    Point("unlink");
    return real_unlink(path);
}
int unlinkat(int dir, const char* path, int flags) {
    REAL(unlinkat);
    Point("unlinkat");
    return real_unlinkat(dir, path, flags);
}
int remove(const char* path) {
    REAL(remove);
    Point("remove");
    return real_remove(path);
}
int rmdir(const char* path) {
    REAL(rmdir);
    Point("rmdir");
    return real_rmdir(path);
}
int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    Point("mkdir");
    return real_mkdir(path, mode);
}
int chmod(const char* path, mode_t mode) {
    REAL(chmod);
    Point("chmod");
    return real_chmod(path, mode);
}
int fchmod(int fd, mode_t mode) {
    REAL(fchmod);
    Point("fchmod");
    return real_fchmod(fd, mode);
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t n, unsigned flags) {
    REAL(copy_file_range);
    Point("copy_file_range");
    return real_copy_file_range(in, inAt, out, outAt, n, flags);
}
ssize_t sendfile(int out, int in, off_t* at, size_t n) {
    REAL(sendfile);
    Point("sendfile");
    return real_sendfile(out, in, at, n);
}
ssize_t sendfile64(int out, int in, off64_t* at, size_t n) {
    REAL(sendfile64);
    Point("sendfile64");
    return real_sendfile64(out, in, at, n);
}
// Only opens whose flags can change a file are numbered; reads go straight through.
int open(const char* path, int flags, ...) {
    REAL(open);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    if (Writes(flags)) Point("open");
    return real_open(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    REAL(open64);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    if (Writes(flags)) Point("open64");
    return real_open64(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    REAL(openat);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    if (Writes(flags)) Point("openat");
    return real_openat(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    REAL(openat64);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    if (Writes(flags)) Point("openat64");
    return real_openat64(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
    REAL(fopen);
    // Any 'w', 'a' or '+' in the mode counts: "rb" is not numbered, while "r+b" and "wb" are.
    if (strpbrk(mode, "wa+") != NULL) Point("fopen");
    return real_fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    REAL(fopen64);
    if (strpbrk(mode, "wa+") != NULL) Point("fopen64");
    return real_fopen64(path, mode);
}
