/*
 * Tests the song list and its helpers: ordering, capacity growth, removal with handover of group
 * leadership, dissolving single-song groups, taking songs from staged collections, finding songs
 * by file identity, building file references, and sort-key comparison by column. NamedSong, Fill
 * and Leaders build lists and print each song's leader as "title:leader " pairs, so a whole group
 * layout can be checked against one string. Removal cases check the leaders twice, right after
 * Remove and again after NormalizeGroups, because the two steps give different results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "library/song_list.h"
#include "support/temp_dir.h"

namespace {

std::unique_ptr<CSong> NamedSong(const std::string& title) {
    auto song = std::make_unique<CSong>();
    // CopyBounded writes into the fixed-size title buffer, and savedTags is set to match tags so
    // that both start out equal.
    CopyBounded(song->tags.title, sizeof song->tags.title, title.c_str());
    song->savedTags = song->tags;
    return song;
}

// A list of `count` songs titled "0", "1", ...; leaders[i] is the position of
// song i's group leader, or -1.
void Fill(CSongList& list, const std::vector<int>& leaders) {
    // Every song is appended before any leader is linked, because At only returns a pointer for a
    // position that already exists. For example, with {2, -1, 2}, song 0 points to song 2.
    for (size_t i = 0; i < leaders.size(); ++i) list.Append(NamedSong(std::to_string(i)));
    for (size_t i = 0; i < leaders.size(); ++i)
        list.At(static_cast<int32_t>(i))->groupLeader = leaders[i] < 0 ? nullptr : list.At(leaders[i]);
}

// Each song's leader, written as the leader's title, "-" for none.
std::string Leaders(const CSongList& list) {
    std::string out;
    // For leaders {0, -1, 0} this prints "0:0 1:- 2:0 ". Each pair ends with a space, so the
    // expected strings end with one too.
    for (const CSong& song : list) {
        out += song.tags.title;
        out += ':';
        out += song.groupLeader == nullptr ? "-" : song.groupLeader->tags.title;
        out += ' ';
    }
    return out;
}

}  // namespace

TEST(SongList, AppendsInOrderAndKeepsPositions) {
    CSongList list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 4; ++i) {
        list.Append(NamedSong(std::to_string(i)));
        capacities.push_back(list.Capacity());
    }
    // The capacity after each append goes 1, 3, 3, 7, which shows the list growing to twice its
    // old size plus one whenever it is full.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 3, 3, 7}));
    EXPECT_EQ(list.Count(), 4);
    int32_t position = 0;
    for (const CSong& song : list) {
        // Each song's listIndex equals its position in iteration order.
        EXPECT_EQ(song.listIndex, position);
        EXPECT_EQ(std::string(song.tags.title), std::to_string(position));
        ++position;
    }
    // At returns null for positions outside 0..Count()-1, on both sides.
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(4), nullptr);
}

TEST(SongList, RemoveHandsOverGroupLeadership) {
    struct Case {
        const char* what;
        std::vector<int> leaders;
        std::vector<int> remove;
        const char* afterRemove;
        const char* afterNormalize;
    } cases[] = {
        {"leader of three goes: next member leads",
         {0, -1, 0, 0, -1}, {0},
         "1:- 2:2 3:2 4:- ", "1:- 2:2 3:2 4:- "},
        {"two members of three go: single left",
         {0, -1, 0, 0, -1}, {2, 3},
         "0:0 1:- 4:- ", "0:- 1:- 4:- "},
        {"heir is first in list order, not the next after the leader",
         {2, -1, 2, -1, 2}, {2},
         "0:0 1:- 3:- 4:0 ", "0:0 1:- 3:- 4:0 "},
        {"leader and first member go: heir skips removed songs",
         {0, 0, -1, 0}, {0, 1},
         "2:- 3:3 ", "2:- 3:- "},
        {"whole group goes, other group untouched",
         {0, 0, 3, 3}, {1, 0},
         "2:3 3:3 ", "2:3 3:3 "},
        {"member goes, leader stays",
         {1, 1, 1}, {0},
         "1:1 2:1 ", "1:1 2:1 "},
    };
    // In the third case, group {0, 2, 4} loses its leader 2. The heir is song 0, the first
    // remaining member in list order, so song 4 points to 0 and song 0 to itself. In the second
    // case, song 0 is left leading only itself; NormalizeGroups then turns that into "-".
    for (const Case& c : cases) {
        CSongList list;
        Fill(list, c.leaders);
        std::vector<CSong*> doomed;
        // Pointers are taken before Remove is called, because positions shift once songs are
        // removed.
        for (int i : c.remove) doomed.push_back(list.At(i));
        list.Remove(doomed);
        EXPECT_EQ(Leaders(list), c.afterRemove) << c.what;
        // After removal, the survivors are renumbered so that listIndex matches their new
        // position.
        for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.At(i)->listIndex, i) << c.what;
        list.NormalizeGroups();
        EXPECT_EQ(Leaders(list), c.afterNormalize) << c.what;
    }
}

TEST(SongList, RemoveIgnoresSongsNotInTheList) {
    CSongList list;
    Fill(list, {0, 0});
    CSong stranger;
    CSong* doomed[] = {&stranger, nullptr};
    // A song not in the list and a null entry are both skipped, with no effect on the count or the
    // groups.
    list.Remove(doomed);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(Leaders(list), "0:0 1:0 ");
}

TEST(SongList, RemoveClearsPointersToDestroyedSongs) {
    CSongList list;
    Fill(list, {-1, -1, -1});
    list.At(0)->groupNext = list.At(1);
    // Song 2's leader, song 1, does not lead itself, so removing it chooses no heir. The pointer
    // is cleared instead.
    list.At(2)->groupLeader = list.At(1);  // not a leader of its own: no heir
    CSong* doomed[] = {list.At(1)};
    list.Remove(doomed);
    EXPECT_EQ(list.At(0)->groupNext, nullptr);
    // After the removal, the former position 2 is At(1).
    EXPECT_EQ(list.At(1)->groupLeader, nullptr);
}

TEST(SongList, NormalizeGroupsDissolvesOnlySingleSongGroups) {
    CSongList list;
    // The groups here are {0, 2} and {3, 4}, while songs 1 and 5 each lead only themselves. Only
    // those two single-song groups lose their leader.
    Fill(list, {0, 1, 0, 3, 3, 5});
    list.NormalizeGroups();
    EXPECT_EQ(Leaders(list), "0:0 1:- 2:0 3:3 4:3 5:- ");
}

// The add run's songs are taken over, not copied: the same objects, in
// order, numbered on; the list grows by its own rule.
TEST(SongList, AdoptOwnedTakesTheSongsInOrder) {
    CGrowableArray<std::unique_ptr<CSong>> staged;
    std::vector<const CSong*> made;
    for (int i = 0; i < 5; ++i) {
        // Append returns the stored unique_ptr, so get() records the object's identity before the
        // list takes ownership.
        made.push_back(staged.Append(NamedSong("staged " + std::to_string(i))).get());
    }
    CSongList list;
    list.Append(NamedSong("existing"));
    list.AdoptOwned(staged);

    ASSERT_EQ(list.Count(), 6);
    // Six songs push the capacity through the growth sequence shown, ending at 7.
    EXPECT_EQ(list.Capacity(), 7);  // 0, 1, 3, 7
    for (int32_t i = 1; i < 6; ++i) {
        // The adopted songs are the very objects that were staged, in the same order, placed after
        // the one existing song.
        EXPECT_EQ(list.At(i), made[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(list.At(i)->listIndex, i);
    }
    // Each staged slot is left null once its song has been moved into the list.
    for (const std::unique_ptr<CSong>& left : staged) EXPECT_EQ(left, nullptr);
}

TEST(SongList, AdoptStagedCopiesEveryRecordInOrder) {
    std::vector<CSong> staged(3);
    for (int i = 0; i < 3; ++i) {
        CSong& s = staged[static_cast<size_t>(i)];
        CopyBounded(s.tags.title, sizeof s.tags.title, ("staged " + std::to_string(i)).c_str());
        s.savedTags = s.tags;
        s.fileRef = CFileRef{"/music/" + std::to_string(i) + ".mp3", 7, static_cast<ino_t>(100 + i)};
        s.iTunesDatabaseId = 40 + i;
        s.lengthSeconds = 200 + i;
        s.sampleRate = 44100;
        s.markedByApp = i == 1;
    }
    CSongList list;
    list.Append(NamedSong("existing"));
    list.AdoptStaged(staged);

    ASSERT_EQ(list.Count(), 4);
    for (int32_t i = 1; i < 4; ++i) {
        const CSong& adopted = *list.At(i);
        const CSong& record = staged[static_cast<size_t>(i - 1)];
        // Different addresses show that AdoptStaged copies each record rather than taking it over.
        EXPECT_NE(&adopted, &record);
        EXPECT_STREQ(adopted.tags.title, record.tags.title);
        EXPECT_STREQ(adopted.savedTags.title, record.tags.title);
        EXPECT_EQ(adopted.fileRef.path, record.fileRef.path);
        EXPECT_EQ(adopted.fileRef.inode, record.fileRef.inode);
        EXPECT_EQ(adopted.iTunesDatabaseId, record.iTunesDatabaseId);
        EXPECT_EQ(adopted.lengthSeconds, record.lengthSeconds);
        EXPECT_EQ(adopted.sampleRate, record.sampleRate);
        EXPECT_EQ(adopted.markedByApp, record.markedByApp);
        EXPECT_EQ(adopted.listIndex, i);
    }
    // The path here differs from the stored one, but device 7 and inode 102 match staged record 2,
    // so Contains compares file identity.
    EXPECT_TRUE(list.Contains(CFileRef{"/elsewhere/2.mp3", 7, 102}));
}

TEST(SongList, ContainsComparesFileIdentityNotPathText) {
    CTempDir dir;
    std::string a = dir.Write("a.mp3", "a");
    std::string b = dir.Write("b.mp3", "b");
    // A hard link shares its target's inode, so the list must treat it as the same file.
    ASSERT_EQ(link(a.c_str(), dir.File("hard.mp3").c_str()), 0);
    ASSERT_EQ(symlink(b.c_str(), dir.File("soft.mp3").c_str()), 0);

    CSongList list;
    list.Append(NamedSong("a")).fileRef = MakeFileRef(a.c_str());
    CFileRef bRef = MakeFileRef(b.c_str());

    EXPECT_TRUE(list.Contains(MakeFileRef(a.c_str())));
    EXPECT_TRUE(list.Contains(MakeFileRef(dir.File("hard.mp3").c_str())));
    EXPECT_FALSE(list.Contains(bRef));
    // Same path text, different file.
    EXPECT_FALSE(list.Contains(CFileRef{a, bRef.device, bRef.inode}));
    // A default-constructed reference matches nothing in the list.
    EXPECT_FALSE(list.Contains(CFileRef{}));

    list.Append(NamedSong("b")).fileRef = bRef;
    EXPECT_TRUE(list.Contains(MakeFileRef(dir.File("soft.mp3").c_str())));
    // FileName returns only the last part of the path.
    EXPECT_STREQ(list.At(1)->FileName(), "b.mp3");
}

TEST(FileRef, MakesAbsoluteReferencesOrThrows) {
    CTempDir dir;
    std::string file = dir.Write("sub/My Song.mp3", "x");

    std::string previous = std::filesystem::current_path();
    // A relative path is resolved against the current directory at the time of the call. The
    // earlier directory is restored right after the call, before any assertion that could fail.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    CFileRef relative = MakeFileRef("sub/My Song.mp3");
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(relative.path, file);
    EXPECT_STREQ(FileRefName(relative), "My Song.mp3");
    EXPECT_TRUE(SameFile(relative, MakeFileRef(file.c_str())));

    struct Case {
        std::string path;
        int32_t code;
    } cases[] = {
        {dir.File("missing.mp3"), eFileNotFound},
        {"", eFileNotFound},
        {"/" + std::string(kMaxPathLength, 'a'), ENAMETOOLONG},
        {file + "/below", ENOTDIR},
    };
    for (const Case& c : cases) {
        try {
            MakeFileRef(c.path.c_str());
            // Messages show at most 80 characters, since one case path is longer than
            // kMaxPathLength.
            ADD_FAILURE() << c.path.substr(0, 80) << " did not throw";
        } catch (CError e) {
            EXPECT_EQ(e.code, c.code) << c.path.substr(0, 80);
        }
    }
    try {
        MakeFileRef(nullptr);
        ADD_FAILURE() << "null path did not throw";
    } catch (CError e) {
        // A null path throws with eParamErr, unlike an empty path, which throws with
        // eFileNotFound.
        EXPECT_EQ(e.code, eParamErr);
    }
}

TEST(SortKey, ComparesEachColumnByItsKey) {
    CSong a;
    CSong b;
    auto set = [](CSong& s, const char* title, const char* artist, const char* album, const char* genre,
                  const char* comment, const char* copyright, const char* url, const char* year, int track,
                  int disc) {
        CopyBounded(s.tags.title, sizeof s.tags.title, title);
        CopyBounded(s.tags.artist, sizeof s.tags.artist, artist);
        CopyBounded(s.tags.album, sizeof s.tags.album, album);
        CopyBounded(s.tags.genre, sizeof s.tags.genre, genre);
        CopyBounded(s.tags.comment, sizeof s.tags.comment, comment);
        CopyBounded(s.tags.copyright, sizeof s.tags.copyright, copyright);
        CopyBounded(s.tags.url, sizeof s.tags.url, url);
        CopyBounded(s.tags.year, sizeof s.tags.year, year);
        s.tags.track = track;
        s.tags.disc = disc;
        s.savedTags = s.tags;
    };
    set(a, "apple", "ZED", "b", "Rock", "x", "", "http://A", "1999", 2, 10);
    set(b, "Banana", "abc", "B", "rock", "Y", "c", "http://b", "2000", 11, 9);
    a.fileRef.path = "/a/Zulu.mp3";
    b.fileRef.path = "/z/alpha.mp3";
    a.lengthSeconds = 300;
    b.lengthSeconds = 299;
    a.sampleRate = 48000;
    b.sampleRate = 44100;
    a.modified = true;  // status 4 against -1
    a.listIndex = 1;
    // With listIndex 1 against 0, the None column is expected to give 1.
    b.listIndex = 0;

    struct Case {
        ESongColumn column;
        int sign;
    } cases[] = {
        {ESongColumn::Title, -1},     {ESongColumn::Artist, 1},    {ESongColumn::Album, 0},
        {ESongColumn::Genre, 0},      {ESongColumn::Comment, -1},  {ESongColumn::Copyright, -1},
        {ESongColumn::Url, -1},       {ESongColumn::Year, -1},     {ESongColumn::Track, -1},
        {ESongColumn::Disc, 1},       {ESongColumn::Length, 1},    {ESongColumn::SampleRate, 1},
        {ESongColumn::FileName, 1},   {ESongColumn::Status, 1},    {ESongColumn::None, 1},
    };
    // CompareSongs may return any magnitude, so only the sign is compared.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(CompareSongs(a, b, c.column)), c.sign) << static_cast<uint32_t>(c.column);
        // Swapping the two songs must flip the sign for every column.
        EXPECT_EQ(sign(CompareSongs(b, a, c.column)), -c.sign) << static_cast<uint32_t>(c.column);
    }

    // Keys come from the displayed values.
    CTagValues match = a.tags;
    CopyBounded(match.title, sizeof match.title, "zzz");
    match.track = 99;
    a.matches.Append(match);
    // With currentMatch 0, a sorts by the match's title "zzz" and track 99 rather than by its own
    // tags.
    a.currentMatch = 0;
    EXPECT_GT(CompareSongs(a, b, ESongColumn::Title), 0);
    EXPECT_GT(CompareSongs(a, b, ESongColumn::Track), 0);

    // Letters of every script fold; other characters compare by their code.
    EXPECT_GT(CompareSortKeys({"\xC3\xA9"}, {"z"}), 0);
    EXPECT_EQ(CompareSortKeys({"\xC3\x89T\xC3\x89"}, {"\xC3\xA9t\xC3\xA9"}), 0);
    EXPECT_LT(CompareSortKeys({"\xD0\x90\xD0\xB1"}, {"\xD0\xB0\xD0\x92"}), 0);  // Аб before аВ
    // When neither key has text, the second member decides: -5 before 3, and the result is exactly
    // -1.
    EXPECT_EQ(CompareSortKeys({nullptr, -5}, {nullptr, 3}), -1);
}
