/*
 * Helpers for the server tests: a catalogue URL per backend, tagged copies of fixtures, the
 * service running in-process behind a real HTTP server, and one-shot raw socket exchanges.
 * CTestServer wires the store, frame index, follower and service together, and its HTTP handler
 * and log callback capture this. The members they use must therefore outlive the HTTP server, so
 * the destructor shuts HTTP down and waits before stopping the follower. Log lines from worker
 * threads are appended to one string under logMutex_.
 */
#include "server/server_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "library/tags.h"
#include "server/accounts.h"
#include "server/private_postgres.h"

std::string TestDatabaseUrl(const std::string& backend, const CTempDir& dir, std::string* whyNot) {
    // Any backend name other than "postgresql" gets SQLite.
    if (backend == "postgresql") return NewPostgresDatabase(whyNot);
    return "sqlite:" + dir.File("catalogue.sqlite");
}

std::string TaggedCopy(const CTempDir& dir, const std::string& fixture, const std::string& name, const STags& tags) {
    const std::string path = dir.Copy(FixtureFile(fixture), name);
    CTagValues values{};
    // values starts zeroed and strncpy copies at most size-1 bytes, so the last byte stays zero
    // and over-long tags are cut but still terminated.
    std::strncpy(values.title, tags.title.c_str(), sizeof values.title - 1);
    std::strncpy(values.artist, tags.artist.c_str(), sizeof values.artist - 1);
    std::strncpy(values.album, tags.album.c_str(), sizeof values.album - 1);
    std::strncpy(values.year, tags.year.c_str(), sizeof values.year - 1);
    std::strncpy(values.genre, tags.genre.c_str(), sizeof values.genre - 1);
    values.track = tags.track;
    if (WriteTags(path, values, EMarker::Remove) != 0) throw std::runtime_error("cannot tag " + path);
    return path;
}

CTestServer::CTestServer(const std::string& url, SServiceSettings settings)
    : store_(url), follower_(store_, index_), service_(store_, index_, settings) {
    // Loading before Start fills the index from the catalogue before the first request can be
    // served.
    follower_.Load();
    follower_.Start(std::chrono::milliseconds(100));
    SHttpSettings http;
    http.host = "127.0.0.1";
    http.port = 0;
    http.threads = 2;
    http.lingerTimeout = std::chrono::milliseconds(3000);
    http_ = std::make_unique<CHttpServer>(
        http,
        [this](std::string_view target, const std::string& remote, SRequestNote& note) {
            return service_.Handle(target, remote, note);
        },
        [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_ += line;
        });
    host_ = http_->Start();
}

CTestServer::~CTestServer() {
    // Shutdown and Wait come first, so no handler can still be calling service_ once the follower
    // stops.
    http_->Shutdown();
    http_->Wait();
    follower_.Stop();
}

std::string CTestServer::Log() {
    std::lock_guard lock(logMutex_);
    return log_;
}

void CTestServer::AddUser(const std::string& name, const std::string& password, int64_t quota) {
    store_.AddUser(SUserRecord{name, HashPassword(password), quota, false, 0});
}

std::string RawExchange(const std::string& host, const std::string& request) {
    const size_t colon = host.rfind(':');
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The host must be "IPv4:port"; the port is the text after the last colon.
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(host.substr(colon + 1))));
    inet_pton(AF_INET, host.substr(0, colon).c_str(), &address.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        throw std::runtime_error("cannot connect to " + host);
    }
    // send may write only part of the request, so the loop resends the rest. MSG_NOSIGNAL makes
    // writing to a closed peer return an error instead of raising SIGPIPE, and any error simply
    // ends the sending.
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // Reads until the server closes (recv returns 0) or fails, so this only returns for answers
    // after which the server closes.
    for (;;) {
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(s);
    return answer;
}
