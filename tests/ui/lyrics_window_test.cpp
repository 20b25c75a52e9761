// The lyrics window opened from the drawer for its song, driven by control
// ID inside its modal loop: the search of both services on local servers,
// stepping through the results, saving into the file, and closing back to
// the drawer.

#include <QPlainTextEdit>

#include "account_windows_fixture.h"
#include "library/lyrics_frame.h"
#include "support/fake_http_server.h"
#include "ui/lyrics_window.h"
#include "ui/tag_drawer.h"

namespace {

// Returns the text after the blank line that ends the headers, up to the next CRLF or the end of
// the request, or an empty string when there is no blank line. For "POST / HTTP/1.1\r\nA:
// b\r\n\r\nact=x", start is at the blank line and the result is "act=x"; when no CRLF follows, the
// npos count wraps to a huge length and substr stops at the end.
std::string BodyOf(const std::string& request) {
    const size_t start = request.find("\r\n\r\n");
    if (start == std::string::npos) return "";
    return request.substr(start + 4, request.find("\r\n", start + 4) - start - 4);
}

class LyricsWindowTest : public AccountWindowsTest {
protected:
    // Logs in, puts one song in the list, selects it and opens the drawer; the lyrics command is
    // sent to the main window, so the drawer must already show this song.
    void SetUp() override {
        AccountWindowsTest::SetUp();
        Start("ann", "secret");
        song = &AddSong("song.mp3", "Song Title");
        Rebuild();
        List().SelectSongs({song});
        window->HandleCommand(Sig("DRAW"));
        ASSERT_EQ(window->Drawer().Song(), song);
    }

    // Opens the window from the drawer and runs the steps inside its modal loop.
    void InLyrics(std::function<void(CLyricsWindow&)> steps) {
        bool ran = false;
        // The steps are registered before the command because they run from inside the modal loop
        // that the LYRI command enters; ran shows that the loop was really reached.
        WhenModal<CLyricsWindow>("LyricsFinder", std::move(steps), &ran, Sig("CLOS"));
        window->HandleCommand(Sig("LYRI"));
        EXPECT_TRUE(ran);
    }

    // Points into the app's song list; set in SetUp, and stays valid while the window lives.
    CSong* song = nullptr;
    CFakeHttpServer serviceA;
    CFakeHttpServer serviceB;
    // Members are built in declaration order, so both fake servers exist before their host and
    // port are read into the environment.
    CScopedEnv hostA{"MELODEX_LYRICS_A_HOST", serviceA.HostPort("").c_str()};
    CScopedEnv hostB{"MELODEX_LYRICS_B_HOST", serviceB.HostPort("").c_str()};
};

TEST_F(LyricsWindowTest, SearchesStepsThroughTheResultsAndSavesTheChosenText) {
    // A body that starts with "act=query&" (rfind at position 0 is a prefix test) gets two
    // results; any other body is treated as a request for one result's text.
    serviceA.SetHandler([](const std::string& request) {
        const std::string body = BodyOf(request);
        if (body.rfind("act=query&", 0) == 0)
            return CFakeResponse::Plain(200, "<result id=\"1\" title=\"Song Title\" artist=\"Ann\"/>"
                                             "<result id=\"2\" title=\"Song Title (Live)\"/>");
        return CFakeResponse::Plain(200, body == "act=detail&id=1\"" ? "First verse" : "Live verse");
    });
    // Service B's only queued answer is a 404, so all results come from A, yet the search must
    // still have asked B.
    serviceB.Enqueue(CFakeResponse::Plain(404, "none"));
    EXPECT_TRUE(window->Drawer().IsEnabled(Sig("LYRI")));
    InLyrics([&](CLyricsWindow& lyrics) {
        EXPECT_TRUE(lyrics.IsControlVisible(Sig("FIND")));
        // Before any search only the find button shows; the progress bar, the spinning wheel and
        // the result line stay hidden.
        for (const ControlSig hidden : {Sig("FPRO"), Sig("WHEE"), Sig("FRES")})
            EXPECT_FALSE(lyrics.IsControlVisible(hidden)) << SigName(hidden).toStdString();
        EXPECT_FALSE(lyrics.IsEnabled(Sig("PREV")));
        EXPECT_FALSE(lyrics.IsEnabled(Sig("NEXT")));
        // Keyboard focus starts in the lyrics text, whose object name is its control ID.
        ASSERT_NE(lyrics.Widget()->focusWidget(), nullptr);
        EXPECT_EQ(lyrics.Widget()->focusWidget()->objectName(), QStringLiteral("LYRI"));
        EXPECT_EQ(lyrics.GetText(Sig("LYRI")), "");
        EXPECT_GE(lyrics.Widget()->minimumWidth(), 370);

        lyrics.Control<QAbstractButton>(Sig("FIND"))->click();
        EXPECT_FALSE(lyrics.IsControlVisible(Sig("FIND")));
        EXPECT_TRUE(lyrics.IsControlVisible(Sig("FPRO")));
        EXPECT_TRUE(lyrics.IsControlVisible(Sig("WHEE")));
        // The window's own timer carries the search through both services.
        ASSERT_TRUE(WaitUntil([&] { return !lyrics.Finder().Searching(); }));
        EXPECT_FALSE(serviceB.Requests().empty());
        // Two results give "1 out of 2", and the match line joins the first result's title and
        // artist with " - ".
        EXPECT_EQ(lyrics.GetText(Sig("FRES")), "Match 1 out of 2");
        EXPECT_EQ(lyrics.GetText(Sig("MATC")), "Song Title - Ann");
        EXPECT_EQ(lyrics.GetText(Sig("LYRI")), "First verse");
        EXPECT_FALSE(lyrics.IsControlVisible(Sig("WHEE")));
        lyrics.Control<QAbstractButton>(Sig("NEXT"))->click();
        EXPECT_EQ(lyrics.GetText(Sig("FRES")), "Match 2 out of 2");
        EXPECT_EQ(lyrics.GetText(Sig("LYRI")), "Live verse");
        // Stepping wraps around: NEXT from 2 of 2 goes back to 1, and PREV from 1 goes to 2, which
        // shows the live text again.
        lyrics.Control<QAbstractButton>(Sig("NEXT"))->click();
        EXPECT_EQ(lyrics.GetText(Sig("FRES")), "Match 1 out of 2") << "past the last comes the first";
        lyrics.Control<QAbstractButton>(Sig("PREV"))->click();
        EXPECT_EQ(lyrics.GetText(Sig("LYRI")), "Live verse");

        // Save follows the text against what the file holds.
        ASSERT_TRUE(WaitUntil([&] { return lyrics.IsEnabled(Sig("SAVE")); }));
        lyrics.Control<QAbstractButton>(Sig("SAVE"))->click();
        // The save writes the text shown into the song's file.
        EXPECT_EQ(ReadLyrics(song->fileRef.path), std::optional<std::string>("Live verse"));
        // Once the file holds the shown text, there is nothing left to save, so SAVE turns off.
        ASSERT_TRUE(WaitUntil([&] { return !lyrics.IsEnabled(Sig("SAVE")); }));
        lyrics.Control<QAbstractButton>(Sig("CLOS"))->click();
        EXPECT_FALSE(lyrics.IsVisible());
    });
    // The drawer shows that the song has lyrics now.
    EXPECT_EQ(window->Drawer().GetControl(Sig("LYRI"))->property("melodexIcon").toString(),
              QStringLiteral("lyrics-found"));
    const std::vector<std::string> a = serviceA.Requests();
    ASSERT_FALSE(a.empty());
    // The first request to A is the query, with the title's space percent-encoded.
    EXPECT_EQ(BodyOf(a[0]), "act=query&ti=Song%20Title&cln=Corvina&clv=2.0.0&and=1");

    // Opened again, it shows the file's lyrics and a fresh search.
    InLyrics([&](CLyricsWindow& lyrics) {
        // The window opens on the lyrics stored in the file, not on the last search, and with no
        // result line.
        EXPECT_EQ(lyrics.GetText(Sig("LYRI")), "Live verse");
        EXPECT_TRUE(lyrics.IsControlVisible(Sig("FIND")));
        EXPECT_FALSE(lyrics.IsControlVisible(Sig("FRES")));
        // Emptied and saved, the lyrics leave the file.
        lyrics.SetText("LYRI", "");
        ASSERT_TRUE(WaitUntil([&] { return lyrics.IsEnabled(Sig("SAVE")); }));
        lyrics.HandleCommand(Sig("SAVE"));
        lyrics.HandleCommand(Sig("clos"));
    });
    // An empty text that is saved removes the lyrics, so the file has none left to read.
    EXPECT_EQ(ReadLyrics(song->fileRef.path), std::nullopt);
}

TEST_F(LyricsWindowTest, NothingFoundSaysSo) {
    // Both services answer with empty result sets.
    serviceA.Enqueue(CFakeResponse::Plain(200, "<results></results>"));
    serviceB.Enqueue(CFakeResponse::Plain(200, "<sr></sr>"));
    InLyrics([&](CLyricsWindow& lyrics) {
        lyrics.HandleCommand(Sig("FIND"));
        ASSERT_TRUE(WaitUntil([&] { return !lyrics.Finder().Searching(); }));
        EXPECT_EQ(lyrics.GetText(Sig("FRES")), "No lyrics found.");
        EXPECT_TRUE(lyrics.IsControlVisible(Sig("FRES")));
        EXPECT_FALSE(lyrics.IsControlVisible(Sig("WHEE")));
        // With no results there is nothing to step to, so NEXT stays off.
        EXPECT_FALSE(lyrics.IsEnabled(Sig("NEXT")));
    });
}

}  // namespace
