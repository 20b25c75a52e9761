// The player window inside a real main window: playing the drawer's song to
// its end on the offscreen platform (no sound device), the volume control,
// files that cannot be played, and its place and volume in the preferences.

#include <QAbstractSlider>
#include <QAudioOutput>
#include <QMediaPlayer>

#include "main_window_fixture.h"

namespace {

// 8 kHz MPEG-2.5 frames of 72 bytes each hold 72 ms: 600 bytes play for
// about 0.6 s.
constexpr size_t kShortSongBytes = 600;

class PlayerTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Start();
    }
    CPlayer& Player() { return window->Player(); }

    // A song of the file NAME holding BYTES, in the list.
    CSong& SongOf(const std::string& name, const std::string& bytes) {
        auto song = std::make_unique<CSong>();
        song->fileRef = MakeFileRef(dir.Write(name, bytes).c_str());
        song->lengthSeconds = 1;
        return App().songs.Append(std::move(song));
    }
    CSong& ShortSong(const std::string& name = "Short Song.mp3") {
        return SongOf(name, ReadFileBytes(FixtureFile("song_8k_mono_75s.mp3")).substr(0, kShortSongBytes));
    }
    // Selects the song, shows it in the drawer and presses the drawer's play button.
    void PlayFromDrawer(CSong& song) {
        Rebuild();
        List().SelectSongs({&song});
        if (!window->IsDrawerOpen(window->Drawer())) window->HandleCommand(Sig("DRAW"));
        ASSERT_EQ(window->Drawer().Song(), &song);
        ASSERT_TRUE(window->Drawer().IsEnabled(Sig("PLAY"))) << "the route makes the command available";
        window->Drawer().HandleCommand(Sig("PLAY"));
    }
    std::string PlayTag() { return Player().GetControl(Sig("PLAY"))->toolTip().toStdString(); }
    std::string PlayIcon() { return Player().GetControl(Sig("PLAY"))->property("melodexIcon").toString().toStdString(); }
};

TEST_F(PlayerTest, PlaysTheDrawersSongToItsEndThenAgain) {
    CSong& song = ShortSong();
    PlayFromDrawer(song);
    // The test ticks the player itself.
    Player().StopTimer();
    ASSERT_TRUE(Player().IsVisible());
    EXPECT_EQ(Player().Widget()->windowTitle().toStdString(), "Short Song.mp3");
    EXPECT_TRUE(Player().Playing());
    EXPECT_EQ(PlayTag(), "Pause");
    EXPECT_EQ(PlayIcon(), "pause");
    EXPECT_TRUE(Player().IsEnabled(Sig("PLAY")));
    EXPECT_TRUE(Player().IsEnabled(Sig("TRAK")));

    ASSERT_TRUE(WaitUntil([&] { return Player().Movie()->mediaStatus() == QMediaPlayer::EndOfMedia; }))
        << Player().Movie()->errorString().toStdString();
    EXPECT_TRUE(Player().Playing()) << "the end is noticed by the next tick";
    Player().Tick();
    EXPECT_FALSE(Player().Playing());
    EXPECT_EQ(PlayTag(), "Play");
    EXPECT_EQ(PlayIcon(), "play");
    EXPECT_EQ(Player().GetValue(Sig("TRAK")), 0);
    EXPECT_TRUE(Player().IsEnabled(Sig("PLAY")));
    EXPECT_EQ(LastAlertText().indexOf(QStringLiteral("can't be played")), -1);

    // The button plays the rewound song again, and pauses it.
    Player().HandleCommand(Sig("PLAY"));
    EXPECT_TRUE(Player().Playing());
    ASSERT_TRUE(WaitUntil([&] { return Player().Movie()->playbackState() == QMediaPlayer::PlayingState; }));
    Player().HandleCommand(Sig("PLAY"));
    EXPECT_FALSE(Player().Playing());
    EXPECT_EQ(Player().Movie()->playbackState(), QMediaPlayer::PausedState);

    // The close box ends the song and hides the window, which is kept.
    Player().HandleCommand(Sig("clos"));
    EXPECT_FALSE(Player().IsVisible());
    EXPECT_FALSE(Player().HasMovie());
    EXPECT_TRUE(Player().HasWindow());
}

TEST_F(PlayerTest, VolumeControlSetsTextAndOutput) {
    PlayFromDrawer(ShortSong());
    const struct {
        int value;
        const char* text;
        float volume;  // 255 steps, as the percentage gives them
    } cases[] = {
        {127, "Volume: 100%", 1.0f},  // 99 % is shown as 100 %
        {64, "Volume: 50%", 127 / 255.0f},
        {0, "Volume: 0%", 0.0f},
        {100, "Volume: 78%", 198 / 255.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Player().SetValue(Sig("VOLU"), c.value);
        EXPECT_EQ(Player().GetText(Sig("VOLT")), c.text);
        EXPECT_FLOAT_EQ(Player().Output()->volume(), c.volume);
    }
}

TEST_F(PlayerTest, FileThatCannotBePlayedSaysSoAndDisablesTheControls) {
    const struct {
        const char* name;
        bool exists;
    } cases[] = {{"Not Audio.mp3", true}, {"Gone.mp3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSong& song = SongOf(c.name, std::string(4000, 'x'));
        if (!c.exists) ::unlink(song.fileRef.path.c_str());
        AnswerNextAlert(QStringLiteral("OK"));
        PlayFromDrawer(song);
        ASSERT_TRUE(WaitUntil([&] { return LastAlertText().contains(QString::fromUtf8(c.name)); }))
            << LastAlertText().toStdString();
        EXPECT_TRUE(LastAlertText().startsWith(QStringLiteral("\u201c%1\u201d can't be played.").arg(c.name)));
        EXPECT_TRUE(Player().IsVisible());
        EXPECT_FALSE(Player().Playing());
        EXPECT_FALSE(Player().IsEnabled(Sig("PLAY")));
        EXPECT_FALSE(Player().IsEnabled(Sig("TRAK")));
        EXPECT_EQ(PlayTag(), "Play");
    }
    // A good song afterwards plays.
    PlayFromDrawer(ShortSong());
    EXPECT_TRUE(Player().IsEnabled(Sig("PLAY")));
    ASSERT_TRUE(WaitUntil([&] { return Player().Movie()->playbackState() == QMediaPlayer::PlayingState; }));
}

TEST_F(PlayerTest, PlaceAndVolumeLiveInThePreferences) {
    // A place on a screen that is no longer attached.
    App().prefs.playerLeft = 20000;
    App().prefs.playerTop = -9000;
    App().prefs.playerVolume = 32;
    // Long enough to be still playing at every step below, however slow the build.
    CSong& song = SongOf("Long Song.mp3", ReadFileBytes(FixtureFile("song_8k_mono_75s.mp3")));
    PlayFromDrawer(song);
    EXPECT_EQ(Player().GetPosition(), QPoint(256, 256));
    EXPECT_EQ(Player().GetValue(Sig("VOLU")), 32);
    EXPECT_EQ(Player().GetText(Sig("VOLT")), "Volume: 25%");

    // Saving another song from the drawer leaves it playing; saving its own
    // file pauses it, and so does a save run.
    CSong& other = ShortSong("Other Song.mp3");
    Rebuild();
    List().SelectSongs({&other});
    ASSERT_EQ(window->Drawer().Song(), &other);
    window->Drawer().HandleCommand(Sig("SAVE"));
    EXPECT_TRUE(Player().Playing());
    List().SelectSongs({&song});
    window->Drawer().HandleCommand(Sig("SAVE"));
    EXPECT_FALSE(Player().Playing());
    Player().HandleCommand(Sig("PLAY"));
    ASSERT_TRUE(Player().Playing());
    window->HandleCommand(Sig("SAVA"));
    EXPECT_FALSE(Player().Playing());
    ASSERT_TRUE(TickUntil([&] { return !App().saving; }));

    Player().Move(300, 200);
    Player().SetValue(Sig("VOLU"), 90);
    ASSERT_TRUE(App().SaveSettings());
    CPrefs stored;
    ASSERT_TRUE(LoadPrefs(stored, NullShell(), Paths().prefsPath.c_str()));
    EXPECT_EQ(stored.playerLeft, 300);
    EXPECT_EQ(stored.playerTop, 200);
    EXPECT_EQ(stored.playerVolume, 90);
}

}  // namespace
