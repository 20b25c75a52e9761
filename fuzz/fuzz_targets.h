#pragma once
// Every fuzz target's entry point. Each takes one input and returns 0; a
// fault shows as a crash or a sanitizer report. The libFuzzer programs call
// one of them each, the regression test program all of them.

#include <cstddef>
#include <cstdint>

// X(folder name under corpus/ and regressions/, entry function suffix)
#define MELODEX_FUZZ_TARGETS(X)               \
    X(xml_reader, XmlReader)                  \
    X(http_response, HttpResponse)            \
    X(id_answer, IdAnswer)                    \
    X(prefs, Prefs)                           \
    X(id_cache, IdCache)                      \
    X(mpeg_info, MpegInfo)                    \
    X(pcm_token, PcmToken)                    \
    X(tags, Tags)                             \
    X(itunes_library, ItunesLibrary)          \
    X(version_document, VersionDocument)      \
    X(lyrics_answers, LyricsAnswers)          \
    X(request_file, RequestFile)

#define MELODEX_DECLARE_FUZZ_ENTRY(folder, name) int Fuzz##name(const uint8_t* data, size_t size);
MELODEX_FUZZ_TARGETS(MELODEX_DECLARE_FUZZ_ENTRY)
#undef MELODEX_DECLARE_FUZZ_ENTRY
