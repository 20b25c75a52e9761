// Commands over a file's ID3 tags.
#include <cstring>

#include "audio/file_window.h"
#include "cli/cli_context.h"
#include "cli/command.h"
#include "cli/result_fields.h"
#include "foundation/errors.h"
#include "library/tag_frames.h"
#include "library/tags.h"

namespace {

// Builds one file's output object: its path, the tag fields added by AddTagFields, and the marker
// flag.
CJsonValue TagsObject(const std::string& path, const CFileTags& tags) {
    CJsonValue item = CJsonValue::Object();
    item.Set("path", CJsonValue::Utf8(path));
    AddTagFields(item, tags.values);
    item.Set("marked", CJsonValue::Bool(tags.marked));
    return item;
}

void RunTags(CCliContext& context, const SArgs& args) {
    CJsonValue result = CJsonValue::Array();
    for (const std::string& path : args.operands) {
        // A path that is not a regular file is reported and skipped, and the rest of the operands
        // are still listed.
        if (!CheckRegularFile(context, path)) continue;
        // One open both finds that the file can be read and reads its tags.
        CFileWindow file(path.c_str());
        if (!file.IsOpen()) {
            // OpenError is an errno value, so strerror turns it into the message.
            context.Fail(path, std::strerror(file.OpenError()));
            continue;
        }
        result.Push(TagsObject(path, ReadTags(file)));
    }
    context.Emit(result);
}

// A text option into a tag field, as it is.
void SetText(const SArgs& args, const char* option, char* field, size_t size) {
    const std::string* value = args.Value(option);
    // An option that was not given leaves its field untouched, so only the given options change
    // the tag.
    if (value == nullptr) return;
    // The option name gets its "--" prefix so that errors name the option as it was typed.
    const std::string& bytes = CheckTextOption(*value, std::string("--") + option, size);
    std::memset(field, 0, size);
    std::memcpy(field, bytes.data(), bytes.size());
}

void RunWriteTags(CCliContext& context, const SArgs& args) {
    // Both marker options together are rejected, so at most one of the overrides further down
    // applies.
    if (args.Has("marker") && args.Has("no-marker")) throw CUsageError{"--marker and --no-marker exclude each other"};
    const std::string& path = args.operands[0];
    // Options are checked before the file is touched.
    CTagValues check = EmptyTagValues();
    // Writing every option into a throwaway CTagValues runs the same length checks as the real
    // write. An oversize text therefore throws before the file is checked or read.
    SetText(args, "title", check.title, sizeof check.title);
    SetText(args, "album", check.album, sizeof check.album);
    SetText(args, "artist", check.artist, sizeof check.artist);
    SetText(args, "genre", check.genre, sizeof check.genre);
    SetText(args, "comment", check.comment, sizeof check.comment);
    SetText(args, "year", check.year, sizeof check.year);
    SetText(args, "copyright", check.copyright, sizeof check.copyright);
    SetText(args, "url", check.url, sizeof check.url);
    if (const std::string* track = args.Value("track"))
        check.track = static_cast<int32_t>(ParseInteger(*track, 0, INT32_MAX, "--track"));
    if (const std::string* disc = args.Value("disc"))
        check.disc = static_cast<int32_t>(ParseInteger(*disc, 0, INT32_MAX, "--disc"));

    if (!CheckMp3File(context, path)) return;
    CFileTags tags = ReadTags(path);
    CTagValues& values = tags.values;
    SetText(args, "title", values.title, sizeof values.title);
    SetText(args, "album", values.album, sizeof values.album);
    SetText(args, "artist", values.artist, sizeof values.artist);
    SetText(args, "genre", values.genre, sizeof values.genre);
    SetText(args, "comment", values.comment, sizeof values.comment);
    SetText(args, "year", values.year, sizeof values.year);
    SetText(args, "copyright", values.copyright, sizeof values.copyright);
    SetText(args, "url", values.url, sizeof values.url);
    if (args.Has("track")) values.track = check.track;
    if (args.Has("disc")) values.disc = check.disc;
    // The marker read from the file is kept unless one of the two options overrides it.
    bool marked = tags.marked;
    if (args.Has("marker")) marked = true;
    if (args.Has("no-marker")) marked = false;

    // A nonzero code is an error number that ErrorMessage turns into text.
    const int32_t code = WriteTags(path, values, marked ? EMarker::Set : EMarker::Remove);
    if (code != 0) context.Abort(path, "the tags could not be written: " + ErrorMessage(code));
    CJsonValue result = CJsonValue::Array();
    // The tags are read back from the file, so the output shows what the file now holds rather
    // than what was asked for.
    result.Push(TagsObject(path, ReadTags(path)));
    context.Emit(result);
}

// The frame list of the tag editor, or the failure reported.
bool ListFrames(CCliContext& context, const std::string& path, std::vector<CTagFrame>& frames) {
    // A nonzero code is reported with Fail, so the caller only needs the returned bool.
    const int32_t code = ListTagFrames(path, frames);
    if (code != 0) context.Fail(path, "the tag could not be read: " + ErrorMessage(code));
    return code == 0;
}

CJsonValue FramesArray(const std::vector<CTagFrame>& frames) {
    CJsonValue result = CJsonValue::Array();
    for (const CTagFrame& frame : frames) {
        CJsonValue& item = result.Push(CJsonValue::Object());
        item.Set("id", CJsonValue::Text(frame.id));
        item.Set("description", CJsonValue::Text(frame.description));
        item.Set("value", CJsonValue::Text(frame.value));
    }
    return result;
}

void RunFrames(CCliContext& context, const SArgs& args) {
    const std::string& path = args.operands[0];
    if (!CheckReadableFile(context, path)) return;
    std::vector<CTagFrame> frames;
    if (!ListFrames(context, path, frames)) return;
    context.Emit(FramesArray(frames));
}

void RunDeleteFrame(CCliContext& context, const SArgs& args) {
    const std::string& path = args.operands[0];
    // N is parsed before the file is checked, so a malformed number is reported first.
    const auto index = static_cast<int32_t>(ParseInteger(args.operands[1], 0, INT32_MAX, "N"));
    if (!CheckMp3File(context, path)) return;
    std::vector<CTagFrame> frames;
    if (!ListFrames(context, path, frames)) return;
    // Frames count from 0. With 4 frames, N=4 throws a usage error naming the count.
    if (static_cast<size_t>(index) >= frames.size())
        throw CUsageError{"no frame " + std::to_string(index) + ": the tag has " + std::to_string(frames.size()) +
                          " (from 0; see 'frames')"};
    const int32_t code = DeleteTagFrame(path, index);
    if (code != 0) context.Abort(path, "the frame could not be deleted: " + ErrorMessage(code));
    // Cleared first, so the second listing holds only what ListTagFrames returns after the delete.
    frames.clear();
    if (!ListFrames(context, path, frames)) return;
    context.Emit(FramesArray(frames));
}

}  // namespace

SCommand FramesCommand() {
    return {"frames", "FILE", "every frame of a file's tag, as the tag editor lists them",
            "ID, the tag library's description and the value (empty for Unicode text).", {}, 1, 1, RunFrames};
}

SCommand DeleteFrameCommand() {
    return {"delete-frame", "FILE N", "delete frame N (from 0, see 'frames') and list the frames again",
            "The tag is written back in its own version; the file stays as it was on any failure.", {}, 2, 2,
            RunDeleteFrame};
}

SCommand TagsCommand() {
    return {"tags", "FILE...", "the ID3 tag values of each file and the application's marker",
            "Texts are UTF-8, whatever encoding the tag uses; track and disc are numbers (0: none).", {}, 1, -1,
            RunTags};
}

SCommand WriteTagsCommand() {
    return {"write-tags", "FILE", "change tag values of a file and write its ID3 tags",
            "Reads the tags, changes the values given, and writes the ID3 tags in their version. The\n"
            "marker stays as read unless --marker or --no-marker says otherwise. Texts are UTF-8 and\n"
            "must fit their field (title, album, artist 95, genre 47, comment 255, year 4, copyright\n"
            "and url 63 bytes). Shows the values the file then holds.",
            {{"title", "T", "title"},
             {"album", "T", "album"},
             {"artist", "T", "artist"},
             {"genre", "T", "genre name"},
             {"comment", "T", "comment"},
             {"year", "T", "year"},
             {"copyright", "T", "copyright"},
             {"url", "T", "URL"},
             {"track", "N", "track number (0: none)"},
             {"disc", "N", "disc number (0: none)"},
             {"marker", nullptr, "mark the file as tagged by Melodex"},
             {"no-marker", nullptr, "remove the Melodex marker"}},
            1, 1, RunWriteTags};
}
