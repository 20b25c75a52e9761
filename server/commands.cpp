/*
 * Turns a command line into one run of the identification server's tools and returns the exit
 * status. Global options (--db, --help, --version) come first; the next one or two words then pick
 * an entry from the Commands() table. ParseCommandArgs checks the remaining words against that
 * entry's declared options and operand counts, and then its handler runs with an SContext that
 * carries the database URL and the two output streams. Each handler opens its own CCatalogueStore,
 * and results go to out while diagnostics go to err. SUsageError ends the run with status 2 and a
 * hint, and any other std::exception ends it with status 1.
 */
#include "server/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "server/accounts.h"
#include "server/catalogue_follower.h"
#include "server/catalogue_store.h"
#include "server/frame_index.h"
#include "server/http_server.h"
#include "server/id_service.h"
#include "server/indexer.h"

namespace {

constexpr char kProgram[] = "melodex-idserver";
// Used by "user add" when --quota is absent; the help text in Commands() states the same default,
// so the two must change together.
constexpr int64_t kDefaultQuota = 100;

// RunServerCommand catches this type first and maps it to status 2 with a pointer to --help.
struct SUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Reaches the generic std::exception handler, so it gives status 1 without the hint.
struct SFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SOption {
    std::string name;
    // ParseCommandArgs keys on this field: with it empty, "--name=x" is rejected; otherwise a
    // value is required, taken inline or from the next word.
    std::string value;  // the value's name; empty for a flag
    std::string help;
};

struct SParsed {
    // A flag is stored as an empty string, so presence must be tested with Has rather than by
    // value. A repeated option keeps its last value.
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback) const {
        const auto found = options.find(name);
        return found != options.end() ? found->second : fallback;
    }
};

struct SContext {
    std::string db;
    // References, so the streams passed to RunServerCommand must outlive every handler call.
    std::ostream& out;
    std::ostream& err;
};

struct SCommand {
    // A name containing a space is matched against two consecutive arguments, and those two words
    // are then skipped before option parsing.
    std::string name;  // one or two words
    std::string operands;
    std::string summary;
    std::vector<SOption> options;
    // Checked only after all arguments are parsed; SIZE_MAX means no upper limit.
    size_t minOperands;
    size_t maxOperands;
    std::function<int(SContext&, const SParsed&)> run;
};

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// strtoll alone accepts trailing junk and saturates on overflow. Checking end and errno rejects
// "12abc" (end stops at 'a') and values past long long. Leading spaces and a sign are still
// accepted, so "+5" reads as 5.
int64_t ParseNumber(const std::string& text, const std::string& what, int64_t minimum, int64_t maximum) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < minimum || value > maximum)
        throw SUsageError(what + " must be a whole number from " + std::to_string(minimum) + " to " +
                          std::to_string(maximum) + ": " + text);
    return value;
}

double ParseDecimal(const std::string& text, const std::string& what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value > 0) so that NaN, for which every comparison is false, is rejected along
    // with zero and negatives.
    if (text.empty() || *end != '\0' || !(value > 0))
        throw SUsageError(what + " must be a positive number: " + text);
    return value;
}

std::unique_ptr<CCatalogueStore> OpenStore(const SContext& context) {
    try {
        // Database errors become SFailure, so a bad or unreachable URL is reported with status 1
        // instead of as a usage error.
        return std::make_unique<CCatalogueStore>(context.db);
    } catch (const CDbError& error) {
        throw SFailure(error.what());
    }
}

// The saved search index is derived data: beside an SQLite catalogue, in the
// folder the service owns; for PostgreSQL in the cache folder, one per
// catalogue. Empty when there is nowhere to keep it.
std::string DefaultSavedIndex(const CCatalogueStore& store, std::ostream& err) {
    if (!IsPostgresUrl(store.Url())) {
        const std::string prefix = "sqlite:";
        // Only a leading "sqlite:" is stripped, so "sqlite:/srv/cat.db" gives "/srv/cat.db.index".
        const std::string path = store.Url().rfind(prefix, 0) == 0 ? store.Url().substr(prefix.size()) : store.Url();
        // Empty paths, names starting with ':' (such as SQLite's :memory:) and "file:" URIs have
        // no plain file to sit beside, so no index is kept for them.
        if (path.empty() || path[0] == ':' || path.rfind("file:", 0) == 0) return {};
        return path + ".index";
    }
    std::string base;
    // Each candidate must be absolute. CACHE_DIRECTORY may hold several colon-separated folders,
    // and only the first is used.
    if (const char* systemd = std::getenv("CACHE_DIRECTORY"); systemd != nullptr && systemd[0] == '/') {
        base = std::string(systemd).substr(0, std::string(systemd).find(':'));
    } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        base = std::string(cache) + "/melodex-idserver";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.cache/melodex-idserver";
    } else {
        return {};
    }
    std::error_code error;
    // The error_code overload does not throw. A folder that cannot be made only disables the saved
    // index after a message; the server still starts.
    std::filesystem::create_directories(base, error);
    if (error) {
        err << kProgram << ": the index will not be kept: cannot make " << base << ": " << error.message() << "\n";
        return {};
    }
    // Named by the catalogue's identity, so several catalogues sharing one cache folder do not
    // overwrite each other's index.
    return base + "/" + store.Identity() + ".index";
}

void CheckAccountTexts(const std::string& name, const std::string& password) {
    if (!IsAccountText(name))
        throw SUsageError("user names are 1 to 63 letters, digits or -._~!*()@,;: (the application sends them "
                          "unencoded): " + name);
    // Unlike the name check, this message leaves out the rejected password so it is not echoed to
    // the terminal.
    if (!IsAccountText(password))
        throw SUsageError("passwords are 1 to 63 letters, digits or -._~!*()@,;: (the application sends them "
                          "unencoded)");
}

int RunIndex(SContext& context, const SParsed& args) {
    // hardware_concurrency may return 0, so max with 1 keeps the default at least 1. The default
    // goes through the same 1-to-64 check as a value the user gives.
    const int threads = static_cast<int>(ParseNumber(
        args.Get("threads", std::to_string(std::max(1u, std::thread::hardware_concurrency()))), "--threads", 1, 64));
    const auto store = OpenStore(context);
    std::vector<std::string> unreadable;
    const std::vector<std::string> files = FindMp3Files(args.operands, &unreadable);
    // Unreadable roots are reported but do not stop indexing of the rest; they still make the exit
    // status 1.
    for (const std::string& root : unreadable) context.err << kProgram << ": cannot read " << root << "\n";
    const bool json = args.Has("json");
    std::vector<SIndexOutcome> outcomes;
    // Skipped and failed files always go to err. In JSON mode the other outcomes are not printed
    // but collected, so out holds nothing but the array.
    const SIndexTotals totals = IndexFiles(*store, files, threads, &context.err, [&](const SIndexOutcome& outcome) {
        if (outcome.status == EIndexStatus::Skipped || outcome.status == EIndexStatus::Failed) {
            context.err << IndexStatusName(outcome.status) << " " << outcome.path << ": " << outcome.reason << "\n";
        } else if (!json) {
            context.out << IndexStatusName(outcome.status) << " " << outcome.path << " (" << outcome.frames
                        << " frames)\n";
        }
        if (json) outcomes.push_back(outcome);
    });
    if (json) {
        // Sorting by path makes the JSON independent of the order outcomes arrive in.
        std::sort(outcomes.begin(), outcomes.end(),
                  [](const SIndexOutcome& a, const SIndexOutcome& b) { return a.path < b.path; });
        context.out << "[";
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const SIndexOutcome& o = outcomes[i];
            context.out << (i ? ",\n " : "\n ") << "{\"path\": " << Json(o.path)
                        << ", \"status\": " << Json(IndexStatusName(o.status)) << ", \"songId\": " << o.songId
                        << ", \"frames\": " << o.frames << ", \"title\": " << Json(o.title)
                        << ", \"artist\": " << Json(o.artist) << ", \"reason\": " << Json(o.reason) << "}";
        }
        context.out << "\n]\n";
    }
    // Written to err so that JSON on out stays parseable.
    context.err << "Indexed " << files.size() << " files: " << totals.added << " added, " << totals.replaced
                << " replaced, " << totals.unchanged << " unchanged, " << totals.skipped << " skipped, "
                << totals.failed << " failed\n";
    // Skipped files do not affect the status; only failures and unreadable roots do.
    return totals.failed > 0 || !unreadable.empty() ? 1 : 0;
}

int RunServe(SContext& context, const SParsed& args) {
    SHttpSettings http;
    const std::string listen = args.Get("listen", "127.0.0.1:8080");
    // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port 8080, and the
    // brackets are then stripped to "::1". A leading colon, as in ":8080", is rejected.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) throw SUsageError("--listen takes HOST:PORT: " + listen);
    http.host = listen.substr(0, colon);
    if (http.host.size() > 2 && http.host.front() == '[' && http.host.back() == ']')
        http.host = http.host.substr(1, http.host.size() - 2);
    // Port 0 is allowed; per the help text, the server then picks a free port and the chosen
    // address is printed below.
    http.port = static_cast<uint16_t>(ParseNumber(listen.substr(colon + 1), "the port", 0, 65535));
    http.threads = static_cast<int>(ParseNumber(args.Get("threads", "0"), "--threads", 0, 256));
    // Turns decimal seconds into milliseconds, dropping fractions of a millisecond, so "0.5"
    // becomes 500 ms. Without the option, the default given by the caller is kept.
    const auto seconds = [&](const char* option, std::chrono::milliseconds fallback) {
        if (!args.Has(option)) return fallback;
        return std::chrono::milliseconds(
            static_cast<int64_t>(ParseDecimal(args.Get(option, ""), std::string("--") + option) * 1000));
    };
    http.headerTimeout = seconds("header-timeout", http.headerTimeout);
    http.readTimeout = seconds("read-timeout", http.readTimeout);
    http.idleTimeout = seconds("idle-timeout", http.idleTimeout);

    SServiceSettings service;
    service.introQuota = ParseNumber(args.Get("intro-quota", "25"), "--intro-quota", 0, 1000000);
    // The default shown in the help, and used here, is whatever the match settings start with.
    service.match.minFrames =
        static_cast<int32_t>(ParseNumber(args.Get("min-frames", std::to_string(service.match.minFrames)),
                                         "--min-frames", 1, 64));
    if (args.Has("max-distance")) service.match.maxDistance = static_cast<float>(ParseDecimal(args.Get("max-distance", ""), "--max-distance"));
    const auto poll = seconds("poll", std::chrono::milliseconds(2000));

    const auto store = OpenStore(context);
    // An explicit --index-file is used as given, even if empty. Only when the option is absent is
    // a default location derived. "none" turns either case off.
    std::string savedIndex = args.Get("index-file", "");
    if (!args.Has("index-file")) savedIndex = DefaultSavedIndex(*store, context.err);
    if (savedIndex == "none") savedIndex.clear();
    // The index and the store are declared before the follower, the service and the server, so
    // they outlive every object that holds references to them.
    CFrameIndex index;
    CCatalogueFollower follower(*store, index, savedIndex);
    const auto loadStart = std::chrono::steady_clock::now();
    // The index is loaded before polling starts and before the HTTP server accepts requests, so
    // the first request sees the whole catalogue.
    const size_t songs = follower.Load();
    context.err << "Loaded " << songs << " songs (" << index.FrameCount() << " frames) "
                << (follower.LoadedFromSaved() ? "from the saved index " : "") << "in "
                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loadStart)
                       .count()
                << " ms\n";
    follower.Start(poll);
    CIdService ids(*store, index, service);
    CHttpServer server(
        http,
        [&ids](std::string_view target, const std::string& remote, SRequestNote& note) {
            return ids.Handle(target, remote, note);
        },
        args.Has("quiet") ? HttpLog() : HttpLog([&context](const std::string& line) { context.err << line << std::flush; }));
    // Signal handling is set up before Start. Wait returns once the server has been shut down.
    server.ShutdownOnSignals();
    std::string address;
    try {
        address = server.Start();
    } catch (const std::runtime_error& error) {
        throw SFailure(error.what());
    }
    // Flushed with endl so that a process reading stdout learns the bound address, including a
    // port picked for port 0, right away.
    context.out << address << std::endl;
    server.Wait();
    // The follower is stopped only after the server has finished, so requests in flight keep an
    // index that is still updating.
    follower.Stop();
    context.err << "Stopped\n";
    return 0;
}

int RunUserAdd(SContext& context, const SParsed& args) {
    const std::string& name = args.operands[0];
    const std::string& password = args.operands[1];
    CheckAccountTexts(name, password);
    // The upper bound is INT32_MAX even though the stored count is 64-bit. The password is hashed
    // before it reaches the store, and new accounts are never introductory.
    const int64_t quota = ParseNumber(args.Get("quota", std::to_string(kDefaultQuota)), "--quota", 0, INT32_MAX);
    const auto store = OpenStore(context);
    // AddUser reports a taken name as false rather than throwing, which becomes a failure with
    // status 1.
    if (!store->AddUser(SUserRecord{name, HashPassword(password), quota, false, static_cast<int64_t>(std::time(nullptr))}))
        throw SFailure("the user " + name + " exists already");
    context.out << "Added " << name << " with " << quota << " identifications\n";
    return 0;
}

int RunUserSetQuota(SContext& context, const SParsed& args) {
    const std::string& name = args.operands[0];
    const int64_t quota = ParseNumber(args.operands[1], "the quota", 0, INT32_MAX);
    const auto store = OpenStore(context);
    // False means no account has that name.
    if (!store->SetIdentificationsLeft(name, quota)) throw SFailure("no user " + name);
    context.out << name << " has " << quota << " identifications left\n";
    return 0;
}

int RunUserRemove(SContext& context, const SParsed& args) {
    const auto store = OpenStore(context);
    if (!store->RemoveUser(args.operands[0])) throw SFailure("no user " + args.operands[0]);
    context.out << "Removed " << args.operands[0] << "\n";
    return 0;
}

int RunUserList(SContext& context, const SParsed& args) {
    const auto store = OpenStore(context);
    const std::vector<SUserRecord> users = store->Users();
    if (args.Has("json")) {
        context.out << "[";
        for (size_t i = 0; i < users.size(); ++i)
            context.out << (i ? ",\n " : "\n ") << "{\"name\": " << Json(users[i].name)
                        << ", \"identificationsLeft\": " << users[i].identificationsLeft
                        << ", \"intro\": " << (users[i].intro ? "true" : "false") << "}";
        context.out << "\n]\n";
        return 0;
    }
    // One line per account, tab-separated, with a third column only for introductory accounts.
    for (const SUserRecord& user : users)
        context.out << user.name << "\t" << user.identificationsLeft << (user.intro ? "\tintroductory" : "") << "\n";
    return 0;
}

int RunStats(SContext& context, const SParsed& args) {
    const auto store = OpenStore(context);
    const SStoreStats stats = store->Stats();
    if (args.Has("json")) {
        context.out << "{\"songs\": " << stats.songs << ", \"frames\": " << stats.frames << ", \"users\": "
                    << stats.users << ", \"introUsers\": " << stats.introUsers << "}\n";
    } else {
        context.out << "songs: " << stats.songs << "\nframes: " << stats.frames << "\nusers: " << stats.users
                    << "\nintroductory users: " << stats.introUsers << "\n";
    }
    return 0;
}

// Shared by the commands that offer --json.
const SOption kJson{"json", "", "write the result as JSON"};

const std::vector<SCommand>& Commands() {
    // Built once on first call. The order of entries is the order "--help" lists them in. Each
    // entry's fields are name, operands text, summary, options, minimum and maximum operand
    // counts, and handler.
    static const std::vector<SCommand> commands = {
        {"index", "FOLDER...", "add MP3 files with title and artist tags to the catalogue (changed files replace their entry)",
         {kJson, {"threads", "N", "files analysed at once (default: one per processor)"}}, 1, SIZE_MAX, RunIndex},
        {"serve", "", "answer identification requests; prints the address it listens on, stops on SIGTERM",
         {{"listen", "HOST:PORT", "address to listen on (default 127.0.0.1:8080; port 0 picks a free one)"},
          {"threads", "N", "request threads (default: one per processor)"},
          {"intro-quota", "N", "identifications of a new introductory account; 0 gives none (default 25)"},
          {"min-frames", "N", "query frames a song must hold to be an answer (default 3)"},
          {"max-distance", "X", "distance under which two frames are the same (default 0.10)"},
          {"header-timeout", "SECONDS", "time for a request's header (default 10)"},
          {"read-timeout", "SECONDS", "time for a request's body (default 10)"},
          {"idle-timeout", "SECONDS", "time a kept-alive connection waits for a request (default 15)"},
          {"poll", "SECONDS", "how often songs indexed elsewhere are looked for (default 2)"},
          {"index-file", "PATH",
           "where the search index is kept between runs (default: beside an SQLite catalogue, else in the cache "
           "folder); none keeps it nowhere"},
          {"quiet", "", "no log line per request"}},
         0, 0, RunServe},
        {"user add", "NAME PASSWORD", "add an account",
         {{"quota", "N", "identifications it may use (default 100)"}}, 2, 2, RunUserAdd},
        {"user set-quota", "NAME N", "set the identifications an account has left", {}, 2, 2, RunUserSetQuota},
        {"user remove", "NAME", "remove an account", {}, 1, 1, RunUserRemove},
        {"user list", "", "list the accounts with their identifications left", {kJson}, 0, 0, RunUserList},
        {"stats", "", "count songs, frames and users", {kJson}, 0, 0, RunStats},
    };
    return commands;
}

void PrintHelp(std::ostream& out) {
    out << "Usage: " << kProgram << " [--db URL] COMMAND [OPTIONS] [ARGUMENTS]\n\n"
        << "A self-hosted identification service for Melodex: index well-tagged MP3 files,\n"
        << "then serve identifications to the application (set MELODEX_ID_HOST to the address).\n\n"
        << "Commands:\n";
    for (const SCommand& command : Commands())
        out << "  " << command.name << (command.operands.empty() ? "" : " " + command.operands) << "\n      "
            << command.summary << "\n";
    out << "\nGlobal options:\n"
        << "  --db URL     the database: a SQLite file (default " << DefaultDatabaseUrl() << ")\n"
        << "               or postgresql://USER@HOST:PORT/NAME, shared by several servers\n"
        << "  --help       this text; COMMAND --help describes a command\n"
        << "  --version    the version\n\n"
        << "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

void PrintCommandHelp(const SCommand& command, std::ostream& out) {
    // "[OPTIONS]" appears in the usage line only when the command declares any options.
    out << "Usage: " << kProgram << " [--db URL] " << command.name << (command.options.empty() ? "" : " [OPTIONS]")
        << (command.operands.empty() ? "" : " " + command.operands) << "\n\n"
        << command.summary << "\n";
    if (!command.options.empty()) out << "\nOptions:\n";
    for (const SOption& option : command.options) {
        const std::string left = "--" + option.name + (option.value.empty() ? "" : " " + option.value);
        // Pads the option column to 24 characters, or one space if it is longer: "--threads N" is
        // 11 characters and gets 13 spaces.
        out << "  " << left << std::string(left.size() < 24 ? 24 - left.size() : 1, ' ') << option.help << "\n";
    }
}

// Options and operands may be interleaved. A word not starting with "--" is an operand, so "-x"
// counts as one. A bare "--" makes every later word an operand. Options take "--name=value" or
// "--name value", and the next word is taken as the value even if it starts with "--".
SParsed ParseCommandArgs(const SCommand& command, const std::vector<std::string>& args, size_t first) {
    SParsed parsed;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (arg != "--") {
                parsed.operands.push_back(arg);
                continue;
            }
            parsed.operands.insert(parsed.operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const SOption* option = nullptr;
        // Names must match exactly; there are no abbreviations.
        for (const SOption& candidate : command.options)
            if (candidate.name == name) option = &candidate;
        if (option == nullptr) throw SUsageError("unknown option for " + command.name + ": --" + name);
        if (option->value.empty()) {
            if (inlineValue) throw SUsageError("--" + name + " takes no value");
            parsed.options[name] = "";
        } else if (inlineValue) {
            parsed.options[name] = *inlineValue;
        } else if (i + 1 < args.size()) {
            parsed.options[name] = args[++i];
        } else {
            throw SUsageError("--" + name + " needs " + option->value);
        }
    }
    // For example, "user add alice" has one operand against a minimum of 2 and is rejected with
    // "user add takes NAME PASSWORD".
    if (parsed.operands.size() < command.minOperands || parsed.operands.size() > command.maxOperands)
        throw SUsageError(command.name + " takes " + (command.operands.empty() ? "no arguments" : command.operands));
    return parsed;
}

}  // namespace

int RunServerCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    SContext context{DefaultDatabaseUrl(), out, err};
    size_t i = 0;
    try {
        // Global options are recognised only before the command word. "--db" as the last word,
        // with no value after it, is reported as unknown.
        for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
            if (args[i] == "--help") {
                PrintHelp(out);
                return 0;
            }
            if (args[i] == "--version") {
                out << kProgram << " " << MELODEX_VERSION << "\n";
                return 0;
            }
            if (args[i] == "--db" && i + 1 < args.size()) {
                context.db = args[++i];
            } else if (args[i].rfind("--db=", 0) == 0) {
                context.db = args[i].substr(5);
            } else {
                throw SUsageError("unknown option: " + args[i]);
            }
        }
        if (i == args.size()) throw SUsageError("no command given");
        const SCommand* command = nullptr;
        size_t words = 0;
        // For a two-word entry the current and next arguments are joined, so "user add" matches. A
        // lone trailing "user" matches nothing and gets its own message below.
        for (const SCommand& candidate : Commands()) {
            const bool twoWords = candidate.name.find(' ') != std::string::npos;
            const std::string name = twoWords && i + 1 < args.size() ? args[i] + " " + args[i + 1] : args[i];
            if (candidate.name == name) {
                command = &candidate;
                words = twoWords ? 2 : 1;
            }
        }
        if (command == nullptr) {
            if (args[i] == "user")
                throw SUsageError("user takes add, set-quota, remove or list");
            throw SUsageError("unknown command: " + args[i]);
        }
        // "--help" is looked for before parsing, so "index --bogus --help" prints help instead of
        // an unknown-option error. Words after "--" are not examined.
        for (size_t k = i + words; k < args.size() && args[k] != "--"; ++k) {
            if (args[k] == "--help") {
                PrintCommandHelp(*command, out);
                return 0;
            }
        }
        const SParsed parsed = ParseCommandArgs(*command, args, i + words);
        return command->run(context, parsed);
    } catch (const SUsageError& error) {
        err << kProgram << ": " << error.what() << "\n"
            << "Try '" << kProgram << " --help'.\n";
        return 2;
    } catch (const std::exception& error) {
        err << kProgram << ": " << error.what() << "\n";
        return 1;
    }
}
