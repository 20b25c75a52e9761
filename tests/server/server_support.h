#pragma once
// Helpers of the server tests: a catalogue database per backend, tagged
// copies of the fixture songs, and the service running in-process on an
// ephemeral loopback port.

#include <memory>
#include <mutex>
#include <string>

#include "server/catalogue_follower.h"
#include "server/catalogue_store.h"
#include "server/frame_index.h"
#include "server/http_server.h"
#include "server/id_service.h"
#include "support/temp_dir.h"

// "sqlite" or "postgresql": a new empty database, or empty with *whyNot set
// when the backend cannot run here.
std::string TestDatabaseUrl(const std::string& backend, const CTempDir& dir, std::string* whyNot);

struct STags {
    std::string title;
    std::string artist;
    std::string album;
    std::string year;
    int32_t track = 0;
    std::string genre;
};

// A copy of a fixture below dir with these tags written into it.
std::string TaggedCopy(const CTempDir& dir, const std::string& fixture, const std::string& name, const STags& tags);

class CTestServer {
public:
    explicit CTestServer(const std::string& url, SServiceSettings settings = {});
    ~CTestServer();

    CCatalogueStore& Store() { return store_; }
    CFrameIndex& Index() { return index_; }
    CCatalogueFollower& Follower() { return follower_; }
    // "127.0.0.1:PORT", for MELODEX_ID_HOST.
    const std::string& Host() const { return host_; }
    std::string Log();
    void AddUser(const std::string& name, const std::string& password, int64_t quota);

private:
    CCatalogueStore store_;
    CFrameIndex index_;
    CCatalogueFollower follower_;
    CIdService service_;
    std::mutex logMutex_;
    std::string log_;
    std::unique_ptr<CHttpServer> http_;
    std::string host_;
};

// One request over a fresh connection; the raw bytes of the answer (the
// connection is read until the server closes it).
std::string RawExchange(const std::string& host, const std::string& request);
