// The iTunes library import: the playlists of a library file, the tracks of
// each, and the names and locations as the chooser shows and opens them.
#include <atomic>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "library/itunes_library.h"

int FuzzItunesLibrary(const uint8_t* data, size_t size) {
    CMemFile file(data, size);
    CItunesLibrary library;
    library.LoadPlaylists(file.path());
    const std::atomic<bool> cancel{false};
    for (size_t i = 0; i < library.Playlists().size() && i < 8; ++i) {
        if (library.Playlists()[i].name[sizeof library.Playlists()[i].name - 1] != '\0') __builtin_trap();
        CCollectedTracks tracks;
        library.CollectTracks(static_cast<int32_t>(i), cancel, tracks);
        if (tracks.items.size() != tracks.ids.size() || tracks.ids.size() != tracks.lengths.size() ||
            tracks.lengths.size() != tracks.rates.size())
            __builtin_trap();
    }
    (void)PlaylistRowOrder(library.Playlists(), (size & 1) != 0);
    const std::string text(reinterpret_cast<const char*>(data), size);
    char name[64];
    ConvertPlaylistName(text.c_str(), name, sizeof name);
    (void)LocationToPath(text.c_str());
    return 0;
}
