// An identification answer as the driver handles it: entity decoding in the
// answer's buffer, the quota test, then the matches. The first byte chooses
// which fields keep the song's own values.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "fuzz/fuzz_targets.h"
#include "identify/entities.h"
#include "identify/id_response.h"

int FuzzIdAnswer(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t keep[9] = {};
    for (int i = 1; i < 9; ++i) keep[i] = (data[0] >> (i - 1)) & 1;
    ++data;
    --size;
    // The answer buffer is terminated and may be smaller than the answer.
    std::vector<char> text(size + 1);
    std::memcpy(text.data(), data, size);
    text[size] = '\0';
    DecodeEntities(text.data(), text.size());
    if (IsQuotaRefusal(text.data())) return 0;
    CTagValues own{};
    std::strcpy(own.title, "Own title");
    std::strcpy(own.url, "http://own/");
    own.track = 3;
    try {
        const std::vector<CTagValues> matches = ParseIdMatches(text.data(), own, keep);
        for (const CTagValues& m : matches) {
            // Every text must stay terminated inside its field.
            if (memchr(m.title, 0, sizeof m.title) == nullptr || memchr(m.comment, 0, sizeof m.comment) == nullptr ||
                memchr(m.year, 0, sizeof m.year) == nullptr || memchr(m.url, 0, sizeof m.url) == nullptr)
                __builtin_trap();
        }
    } catch (const CError&) {
    }
    return 0;
}
