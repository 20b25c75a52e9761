/*
 * Runs one PostgreSQL server per test program and hands out a fresh database on each call. The
 * first call to NewPostgresDatabase builds a function-local static CCluster. Its constructor picks
 * the newest installed server programs, copies a shared initdb template into a new temporary
 * directory, and starts the server there on a free loopback port. The template is made once per
 * user and version, under a file lock. Any failure leaves a reason in whyNot_ instead of throwing,
 * and later calls pass that reason out. At exit the static's destructor stops the server and
 * removes its directory.
 */
#include "server/private_postgres.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "server/sql_db.h"

namespace {

// Only folders under /usr/lib/postgresql holding executable initdb and pg_ctl count. After a
// string sort the last one wins, so folders "14" and "16" give "/usr/lib/postgresql/16/bin". Empty
// means none was found.
std::string FindBinDir() {
    std::vector<std::string> found;
    if (DIR* dir = opendir("/usr/lib/postgresql")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string bin = std::string("/usr/lib/postgresql/") + entry->d_name + "/bin";
            // Skipping names that start with '.' drops the "." and ".." entries.
            if (entry->d_name[0] != '.' && access((bin + "/initdb").c_str(), X_OK) == 0 &&
                access((bin + "/pg_ctl").c_str(), X_OK) == 0)
                found.push_back(bin);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found.empty() ? "" : found.back();
}

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed again, so the port is only known to be free at that moment. The function returns 0 if
// bind or getsockname fails.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

class CCluster {
public:
    CCluster() {
        bin_ = FindBinDir();
        if (bin_.empty()) {
            whyNot_ = "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
            return;
        }
        // Under root, files are chowned to nobody's ids and every server command is prefixed with
        // setpriv, so initdb and pg_ctl run as nobody.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr) {
                whyNot_ = "running as root and there is no user nobody to run PostgreSQL as";
                return;
            }
            owner_ = std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid);
            as_ = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
                  " --clear-groups ";
        }
        const std::string templateDir = MakeTemplate();
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array, not a
        // literal.
        char data[] = "/tmp/melodex-pg-XXXXXX";
        if (templateDir.empty() || mkdtemp(data) == nullptr) {
            whyNot_ = "the PostgreSQL template cluster could not be made";
            return;
        }
        data_ = data;
        port_ = FreePort();
        // Copying "dir/." takes the template's contents, hidden files included. chmod 700 is
        // needed because PostgreSQL rejects a data directory that others can access. With -w,
        // pg_ctl waits up to 30 s for readiness, and -k puts the Unix socket inside the private
        // data directory.
        if (Shell("cp -a " + templateDir + "/. " + data_ + " && " + Chown(data_) + " && chmod 700 " + data_) != 0 ||
            Shell(as_ + bin_ + "/pg_ctl -D " + data_ + " -l " + data_ + "/log -w -t 30 -o '-k " + data_ + " -p " +
                  std::to_string(port_) + " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200' start") != 0) {
            whyNot_ = "PostgreSQL did not start (see " + data_ + "/log)";
            return;
        }
        started_ = true;
    }

    ~CCluster() {
        // An immediate stop skips the clean shutdown, which is enough for data that is deleted
        // straight after.
        if (started_) Shell(as_ + bin_ + "/pg_ctl -D " + data_ + " -m immediate -w stop");
        if (!data_.empty() && started_) Shell("rm -rf " + data_);
    }

    std::string NewDatabase(std::string* whyNot) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            if (whyNot != nullptr) *whyNot = whyNot_;
            return "";
        }
        const std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/";
        const std::string name = "t" + std::to_string(++databases_);
        OpenSqlConnection(base + "postgres")->Execute("CREATE DATABASE " + name);
        return base + name;
    }

private:
    // Output is discarded, so callers see only std::system's status, where anything other than 0
    // is treated as failure.
    static int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    // "true" keeps the && chains in the shell commands intact when nothing needs chowning.
    std::string Chown(const std::string& path) const { return owner_.empty() ? "true" : "chown -R " + owner_ + " " + path; }

    // initdb is the slow part of a start: it runs once per machine and user,
    // into a template that every test program copies.
    std::string MakeTemplate() {
        // The name combines the effective uid with the first two characters of the version folder,
        // so "/usr/lib/postgresql/16/bin" under uid 1000 gives "/tmp/melodex-pg-template-1000-16".
        const std::string dir = "/tmp/melodex-pg-template-" + std::to_string(geteuid()) + "-" +
                                bin_.substr(std::string("/usr/lib/postgresql/").size(), 2);
        const int lock = open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // The exclusive flock serialises test programs starting together. A waiter then finds
        // PG_VERSION already present and skips initdb.
        if (lock < 0 || flock(lock, LOCK_EX) != 0) return "";
        std::string result = dir;
        // PG_VERSION marks a finished template. initdb writes into ".new", and only a successful
        // run is moved into place, so an interrupted run never leaves a half-made template under
        // the final name.
        if (access((dir + "/PG_VERSION").c_str(), F_OK) != 0) {
            const std::string work = dir + ".new";
            if (Shell("rm -rf " + work + " && mkdir -p " + work + " && " + Chown(work) + " && " + as_ + bin_ +
                      "/initdb -D " + work + " -U postgres --auth=trust --no-sync -E UTF8 --locale=C") != 0 ||
                Shell("rm -rf " + dir + " && mv " + work + " " + dir) != 0)
                result.clear();
        }
        flock(lock, LOCK_UN);
        close(lock);
        return result;
    }

    std::string bin_;
    std::string as_;
    std::string owner_;
    std::string data_;
    std::string whyNot_;
    int port_ = 0;
    bool started_ = false;
    int databases_ = 0;
    std::mutex mutex_;
};

}  // namespace

std::string NewPostgresDatabase(std::string* whyNot) {
    // Static local initialisation is thread-safe and happens on the first call. A failed start is
    // never retried, because every later call reports the same reason.
    static CCluster cluster;  // stopped by the destructor at exit
    return cluster.NewDatabase(whyNot);
}
