// The lyrics finder over answers of both services. The input holds the
// bodies of the successive answers, separated by 0x1E; each is served as a
// 200 response that ends when the server closes, in the order the finder
// asks (service A's search and details, then service B's).
#include <strings.h>

#include <cstdio>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "library/song.h"
#include "lyrics/lyrics_finder.h"

namespace {

class CNullLyricsWindow : public ILyricsWindow {
public:
    void SetVisible(const std::string&, bool) override {}
    void SetEnabled(const std::string&, bool) override {}
    void SetText(const std::string& control, const std::string& text) override { texts_[control] = text; }
    std::string Text(const std::string& control) const override {
        auto it = texts_.find(control);
        return it == texts_.end() ? std::string() : it->second;
    }
    void Focus(const std::string&) override {}
    void Show() override {}
    void Hide() override {}
    void RefreshInspector(CSong*) override {}
    void Alert(const std::string&, const std::string&) override {}

private:
    std::map<std::string, std::string> texts_;
};

}  // namespace

int FuzzLyricsAnswers(const uint8_t* data, size_t size) {
    // An identifier naming the HTTPS scheme sends its request to the platform
    // URL service, on its own thread and over the network; the answers fuzzed
    // here stay on the socket path.
    for (size_t i = 0; i + 6 <= size; ++i) {
        if (strncasecmp(reinterpret_cast<const char*>(data) + i, "https:", 6) == 0) return 0;
    }
    CScriptedHttp script;
    for (std::string& body : SplitInput(data, size, '\x1e')) {
        script.Add("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body);
    }
    CNullLyricsWindow window;
    CSong song;
    song.fileRef.path = "/nonexistent/melodex-fuzz.mp3";
    std::snprintf(song.tags.title, sizeof song.tags.title, "Title");
    std::snprintf(song.tags.artist, sizeof song.tags.artist, "Artist");
    CLyricsFinder finder(window);
    finder.Open(&song);
    finder.Find();
    // Each answer takes a few steps; a refused connection ends the search.
    for (int step = 0; finder.Searching() && step < 400; ++step) finder.TimerStep();
    if (finder.Searching()) __builtin_trap();
    const int32_t results = static_cast<int32_t>(finder.Results().size());
    for (int32_t i = 0; i < results + 1; ++i) finder.Next();
    for (int32_t i = 0; i < results + 1; ++i) finder.Previous();
    finder.Close();
    return 0;
}
