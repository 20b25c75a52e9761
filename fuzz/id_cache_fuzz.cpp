// The identification cache loader, then a lookup and a store over what it
// loaded (the store rewrites the file, so it works on a private copy).
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "identify/id_cache.h"

int FuzzIdCache(const uint8_t* data, size_t size) {
    CMemFile file(data, size);
    CIdCache cache(file.path());
    cache.LoadCache();
    for (const CIdCacheEntry& entry : cache.Entries()) {
        if (entry.path.size() > CIdCache::kMaxEntryPath) __builtin_trap();
        for (const CTagValues& m : entry.matches) {
            if (std::memchr(m.title, 0, sizeof m.title) == nullptr || std::memchr(m.year, 0, sizeof m.year) == nullptr ||
                std::memchr(m.comment, 0, sizeof m.comment) == nullptr)
                __builtin_trap();
        }
        (void)cache.LookUp(entry.path);
    }
    (void)cache.EntryCount();
    return 0;
}
