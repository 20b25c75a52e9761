#pragma once
// Fills the catalogue from folders of well-tagged MP3 files: tags, audio
// digest and fingerprint frames through the application's own core.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "server/catalogue_store.h"

enum class EIndexStatus { Added, Replaced, Unchanged, Skipped, Failed };
const char* IndexStatusName(EIndexStatus status);

struct SIndexOutcome {
    std::string path;
    EIndexStatus status = EIndexStatus::Failed;
    std::string reason;  // for Skipped and Failed, and songs without frames
    int64_t songId = 0;
    int32_t frames = 0;
    std::string title;
    std::string artist;
};

// Every .mp3 file (any letter case) below the roots, sorted; a root may be a
// file. Links to folders are not followed. Unreadable roots are reported.
std::vector<std::string> FindMp3Files(const std::vector<std::string>& roots, std::vector<std::string>* unreadable);

// A text as valid UTF-8: kept when it is, else each byte read as ISO-8859-1.
std::string RepairUtf8(const std::string& text);

// Indexes one file (absolute path). A file whose size and modification time
// are those of its entry is unchanged; a changed one replaces its entry.
SIndexOutcome IndexFile(CCatalogueStore& store, const std::string& path);

struct SIndexTotals {
    int64_t added = 0, replaced = 0, unchanged = 0, skipped = 0, failed = 0;
};

// Indexes the files on several threads. progress (may be null) gets a line
// every few seconds on long runs; each outcome goes to onEach, in file order
// per thread, from the calling thread's point of view serialised.
SIndexTotals IndexFiles(CCatalogueStore& store, const std::vector<std::string>& files, int threads,
                        std::ostream* progress, const std::function<void(const SIndexOutcome&)>& onEach);
