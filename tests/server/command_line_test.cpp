// melodex-idserver as scripts use it: help, exit statuses, accounts,
// indexing and a served address that stops cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cli/cli_runner.h"
#include "server/commands.h"
#include "server/server_support.h"

namespace {

// Holds the exit status and the text written to the output and error streams.
struct SRun {
    int status;
    std::string out;
    std::string err;
};

class ServerCommandLine : public ::testing::Test {
protected:
    // Run prepends a --db option naming a SQLite file in the test's temporary folder, so every
    // call within one test shares one database. A --db given in args comes later, and the test at
    // the stats call relies on it winning.
    SRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", "sqlite:" + dir_.File("c.sqlite")});
        std::ostringstream out, err;
        // The command runs in this process, with string streams standing in for standard output
        // and error.
        const int status = RunServerCommand(args, out, err);
        return SRun{status, out.str(), err.str()};
    }
    CTempDir dir_;
};

TEST_F(ServerCommandLine, HelpAndUsageErrors) {
    const SRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Each command must appear in the top-level help. Its own --help must exit 0 and print a usage
    // line that ends with the full command. Two-word commands such as "user add" are split into
    // separate arguments first.
    for (const char* command : {"index", "serve", "user add", "user set-quota", "user remove", "user list", "stats"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
        std::vector<std::string> args;
        std::istringstream words(command);
        for (std::string word; words >> word;) args.push_back(word);
        args.push_back("--help");
        const SRun own = Run(args);
        EXPECT_EQ(own.status, 0) << command;
        EXPECT_NE(own.out.find(std::string("Usage: melodex-idserver [--db URL] ") + command), std::string::npos)
            << own.out;
    }
    // Every usage error must exit with status 2 and name the problem on standard error. Runtime
    // failures in the later tests exit with 1 instead.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command: frobnicate"},
        {{"user"}, "user takes add, set-quota, remove or list"},
        {{"index"}, "index takes FOLDER..."},
        {{"serve", "--listen", "nowhere"}, "--listen takes HOST:PORT"},
        {{"serve", "--listen", "127.0.0.1:70000"}, "the port must be"},
        {{"serve", "--bogus"}, "unknown option for serve: --bogus"},
        {{"user", "add", "ann", "pw", "--quota", "-1"}, "--quota must be"},
        {{"user", "add", "a&b", "pw"}, "user names are"},
        {{"user", "add", "ann", "pass word"}, "passwords are"},
        {{"user", "set-quota", "ann", "many"}, "the quota must be"},
    };
    for (const auto& u : usage) {
        const SRun run = Run(u.args);
        // Status 2 separates a misused command line from a command that ran and failed.
        EXPECT_EQ(run.status, 2) << u.message;
        EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
    }
}

TEST_F(ServerCommandLine, AccountsAndStatistics) {
    // Adding an existing user is a runtime failure, status 1, not a usage error.
    EXPECT_EQ(Run({"user", "add", "ann", "pw", "--quota", "7"}).status, 0);
    const SRun again = Run({"user", "add", "ann", "pw"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("the user ann exists already"), std::string::npos);
    EXPECT_EQ(Run({"user", "add", "bob", "pw"}).status, 0);
    EXPECT_EQ(Run({"user", "set-quota", "bob", "3"}).status, 0);
    // set-quota on a user that was never added, "cy", fails with status 1.
    EXPECT_EQ(Run({"user", "set-quota", "cy", "3"}).status, 1);
    // The plain list prints one "name TAB quota" line per user, ann before bob here.
    EXPECT_EQ(Run({"user", "list"}).out, "ann\t7\nbob\t3\n");
    EXPECT_EQ(Run({"user", "remove", "ann"}).status, 0);
    EXPECT_EQ(Run({"user", "remove", "ann"}).status, 1);
    // After ann's removal, only bob remains. The JSON output reports his quota of 3 as
    // identificationsLeft.
    EXPECT_EQ(Run({"user", "list", "--json"}).out,
              "[\n {\"name\": \"bob\", \"identificationsLeft\": 3, \"intro\": false}\n]\n");
    EXPECT_EQ(Run({"stats", "--json"}).out, "{\"songs\": 0, \"frames\": 0, \"users\": 1, \"introUsers\": 0}\n");
    // Nothing can be created under /proc/none, so opening the database fails and stats exits with
    // 1.
    const SRun broken = Run({"--db", "/proc/none/c.sqlite", "stats"});  // the later --db wins
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("cannot create /proc/none"), std::string::npos) << broken.err;
}

TEST_F(ServerCommandLine, IndexSkipsUntaggedFilesAndReplacesChangedOnes) {
    CTempDir music;
    // Only c.mp3 lacks an artist. The lower-case and upper-case extensions are both taken as
    // music.
    TaggedCopy(music, "song_44k_stereo_4min.mp3", "a.mp3", STags{"Title A", "Artist A", "", "", 0, ""});
    TaggedCopy(music, "short_44k_stereo_cbr128.mp3", "b.MP3", STags{"Title B", "Artist B", "", "", 0, ""});
    TaggedCopy(music, "short_48k_stereo_cbr64.mp3", "c.mp3", STags{"Only a title", "", "", "", 0, ""});
    music.Write("notes.txt", "not music");

    const SRun first = Run({"index", "--json", music.path()});
    EXPECT_EQ(first.status, 0) << first.err;
    const CJson outcomes = CJson::Parse(first.out);
    // notes.txt gets no outcome at all; only the three songs are reported.
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0]["status"].text, "added");
    // The four-minute song yields at least 42 frames, while the short b.MP3 yields none.
    EXPECT_GE(outcomes[0]["frames"].number, 42);
    EXPECT_EQ(outcomes[1]["status"].text, "added");  // too short for frames: digest only
    EXPECT_EQ(outcomes[1]["frames"].number, 0);
    EXPECT_EQ(outcomes[2]["status"].text, "skipped");
    EXPECT_NE(first.err.find("skipped " + music.File("c.mp3") + ": no artist"), std::string::npos) << first.err;

    // A second pass over the same files reports b.MP3 as unchanged.
    EXPECT_NE(Run({"index", music.path()}).out.find("unchanged " + music.File("b.MP3")), std::string::npos);
    // Retagging b.MP3 with a new title makes the next index report it as replaced. The catalogue
    // still holds two songs, a and b, since c was skipped.
    TaggedCopy(music, "short_44k_stereo_cbr128.mp3", "b.MP3", STags{"New B", "Artist B", "", "", 0, ""});
    const SRun again = Run({"index", "--json", music.File("b.MP3")});
    EXPECT_EQ(CJson::Parse(again.out)[0]["status"].text, "replaced");
    EXPECT_NE(Run({"stats"}).out.find("songs: 2\n"), std::string::npos);

    // A path that does not exist fails with status 1 and a "cannot read" message.
    const SRun missing = Run({"index", music.File("none")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

// Serving twice: the second start reads back the index the first saved
// when it stopped, beside the SQLite catalogue.
TEST_F(ServerCommandLine, ServePrintsItsAddressStopsOnSigtermAndKeepsItsIndex) {
    // serveOnce forks the real server binary, pipes its standard output back to the test and sends
    // its standard error to serve.log. It then returns that log once the server has stopped.
    const std::string db = "sqlite:" + dir_.File("c.sqlite");
    const std::string log = dir_.File("serve.log");
    const auto serveOnce = [&] {
        int out[2];
        // O_CLOEXEC keeps both pipe ends from surviving exec. dup2 clears the flag on descriptor
        // 1, so only the child's standard output stays open.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            // Port 0 lets the system pick a free port. The server must print the address it took
            // as its first output line.
            execl(MELODEX_IDSERVER_PATH, MELODEX_IDSERVER_PATH, "--db", db.c_str(), "serve", "--listen",
                  "127.0.0.1:0", static_cast<char*>(nullptr));
            // _exit(127) is reached only if execl fails.
            _exit(127);
        }
        // Closing the parent's write end means the read loop sees end of file if the child dies
        // without printing a line.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        EXPECT_EQ(line.rfind("127.0.0.1:", 0), 0u) << line;
        // A relogin with an unknown user must be answered with "ERROR 601", which shows the server
        // is serving at the printed address.
        EXPECT_NE(RawExchange(line, "GET /cgi-bin/relogin.cgi?&u=x&p=y HTTP/1.1\r\nConnection: close\r\n\r\n")
                      .find("ERROR 601"),
                  std::string::npos);
        // After SIGTERM the server must exit normally with status 0.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return ReadFileBytes(log);
    };
    const std::string first = serveOnce();
    // The first run finds no saved index, writes one when stopped, and leaves a .graph file beside
    // the database.
    EXPECT_EQ(first.find("from the saved index"), std::string::npos) << first;
    EXPECT_NE(first.find("Saved the index"), std::string::npos) << first;
    EXPECT_EQ(access(dir_.File("c.sqlite.index.graph").c_str(), F_OK), 0);
    const std::string second = serveOnce();
    // The second run must log that it started from the saved index.
    EXPECT_NE(second.find("from the saved index"), std::string::npos) << second;
}

}  // namespace
