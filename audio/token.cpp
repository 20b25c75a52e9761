#include "audio/token.h"

#include <algorithm>
#include <new>
#include <vector>

#include "audio/pcm_decoder.h"
#include "audio/trdobj/fingerprinter.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace {

constexpr int32_t kLeadInSeconds = 40;
// Time values count from 60 seconds into the song.
constexpr int32_t kTimeOrigin = 60;
constexpr int32_t kEnoughFrames = 14;
constexpr int32_t kLastTimeValue = 70;

// Feeds the engine one second of PCM at a time from position on and appends
// an entry for every new frame, until 14 frames exist or the piece with time
// value 70 has been fed. read(count, destination) copies the next bytes and
// returns how many it copied (0 at the end of the PCM).
template <typename ReadPcm>
void FeedPieces(int32_t rate, int32_t channels, int32_t position, ReadPcm&& read, char* destination,
                size_t capacity) {
    trdobj::EnginePtr engine(trdobj::Create(rate, channels, 16));
    const int32_t bytesPerSecond = rate * channels * 2;
    std::vector<uint8_t> piece(static_cast<size_t>(bytesPerSecond));

    int32_t emitted = 0;
    uint16_t values[trdobj::kFrameValues];
    char line[kTokenLineSize];
    for (;;) {
        const int32_t timeValue = position / bytesPerSecond - kTimeOrigin;
        const int32_t n = read(bytesPerSecond, piece.data());
        if (n <= 0) break;
        trdobj::Feed(engine.get(), n, piece.data());  // a short last piece may leave a partial sample
        position += n;

        const int32_t count = trdobj::FrameCount(engine.get());
        for (int32_t i = emitted; i < count; ++i) {
            if (trdobj::GetFrame(engine.get(), i, values) == 0) continue;
            FormatTokenEntry(values, timeValue, line, sizeof line);
            AppendBounded(destination, capacity, line);
        }
        emitted = count;
        if (count >= kEnoughFrames || timeValue >= kLastTimeValue) break;
    }
}

// MPEG audio always meets the engine's preconditions; anything else would
// stop the process there, so it gets no token instead.
bool EngineAccepts(int32_t rate, int32_t channels) {
    return rate >= 8000 && rate < 70000 && (channels == 1 || channels == 2);
}

// The token from the whole decoded PCM (up to the byte limit).
void AppendFromWholeDecode(const char* path, char* destination, size_t capacity) {
    CPcmDecoder decoder;
    if (!decoder.DecodeFile(path, CPcmDecoder::kTokenByteLimit)) return;
    const int32_t rate = decoder.DecodedRate();
    const int32_t channels = decoder.DecodedChannels();
    if (!EngineAccepts(rate, channels)) return;

    const int32_t skip = kLeadInSeconds * rate * channels * 2;
    int32_t position = 0;
    if (skip < decoder.PcmBytes()) {
        decoder.SetReadPosition(skip);
        position = skip;
    }
    FeedPieces(rate, channels, position,
               [&](int32_t count, uint8_t* out) { return decoder.ReadPcm(count, out); }, destination, capacity);
}

enum class EOnDemand { Done, UseWholeDecode };

// The same token, decoding only as far as the engine reads. Where the result
// could differ from the whole decode's (the format changes within the file,
// the PCM ends within the lead-in), it leaves the work to the whole decode.
EOnDemand AppendOnDemand(const char* path, char* destination, size_t capacity) {
    CPcmStream stream;
    if (!stream.Open(path, CPcmDecoder::kTokenByteLimit)) return EOnDemand::Done;  // refused: no token
    if (!stream.UniformFormat()) return EOnDemand::UseWholeDecode;

    // The whole decode skips the lead-in only when more PCM follows it.
    uint8_t first = 0;
    if (stream.Read(1, &first) != 1) return EOnDemand::UseWholeDecode;
    const int32_t rate = stream.Rate();
    const int32_t channels = stream.Channels();
    if (!EngineAccepts(rate, channels)) return EOnDemand::Done;
    const int32_t skip = kLeadInSeconds * rate * channels * 2;
    if (stream.Skip(skip - 1) != skip - 1) return EOnDemand::UseWholeDecode;
    uint8_t next = 0;
    if (stream.Read(1, &next) != 1) return EOnDemand::UseWholeDecode;

    bool pendingByte = true;
    FeedPieces(rate, channels, skip,
               [&](int32_t count, uint8_t* out) {
                   if (!pendingByte) return stream.Read(count, out);
                   pendingByte = false;
                   out[0] = next;
                   return 1 + stream.Read(count - 1, out + 1);
               },
               destination, capacity);
    if (stream.FormatChanged()) return EOnDemand::UseWholeDecode;
    return EOnDemand::Done;
}

}  // namespace

void FormatTokenEntry(const uint16_t values[32], int32_t timeValue, char* line, size_t size) {
    if (size == 0) return;
    line[0] = '\0';
    char group[32];
    for (int g = 0; g < 8; ++g) {
        const uint16_t* v = values + 4 * g;
        FormatBounded(group, sizeof group, "%04X_%04X_%04X_%04X+", static_cast<unsigned>(v[0]),
                      static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]), static_cast<unsigned>(v[3]));
        AppendBounded(line, size, group);
    }
    FormatBounded(group, sizeof group, "%02X+$", static_cast<unsigned>(timeValue));
    AppendBounded(line, size, group);
}

void BuildTokenDecoding(const char* path, char* destination, size_t capacity, ETokenDecoding decoding) {
    if (destination == nullptr || capacity == 0) return;
    destination[0] = '\0';
    if (path == nullptr) return;
    try {
        if (decoding == ETokenDecoding::OnDemand &&
            AppendOnDemand(path, destination, capacity) == EOnDemand::Done)
            return;
        destination[0] = '\0';
        AppendFromWholeDecode(path, destination, capacity);
    } catch (const CError&) {
        // Out of memory or an unreadable file: no token.
        destination[0] = '\0';
    } catch (const std::bad_alloc&) {
        destination[0] = '\0';
    }
}

void BuildToken(const char* path, char* destination, size_t capacity) {
    BuildTokenDecoding(path, destination, capacity, ETokenDecoding::OnDemand);
}
