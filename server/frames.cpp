/*
 * Makes fingerprint frames two ways: by parsing the '$'-ended hex entries of a query token, and by
 * decoding a catalogue file, resampling it to each enrolment rate with libsoxr and feeding the PCM
 * to the fingerprint engine one second at a time, as the client feeds its token. EnrolmentFrames
 * drives Resample and FramesOfPcm once per rate and joins their renderings, while ParseToken
 * stands on its own. No state is kept between calls.
 */
#include "server/frames.h"

#include <soxr.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "audio/pcm_decoder.h"
#include "audio/trdobj/fingerprinter.h"
#include "foundation/errors.h"

namespace {

// The client's feeding: 40 s of lead-in skipped, time values counted from 60 s,
// no piece after time value 70.
constexpr int32_t kLeadInSeconds = 40;
// A chunk's time value is the whole second it starts at, minus this. At 44100 Hz stereo, perSecond
// is 88,200 samples, and the first chunk after the lead-in starts at sample 3,528,000, second 40,
// so its time value is -20.
constexpr int32_t kTimeOrigin = 60;
// The loop stops after the chunk whose time value reaches 70, which is the chunk starting at
// second 130.
constexpr int32_t kLastTimeValue = 70;

// Takes one to eight hex digits. The end check rejects trailing junk, and the character scan
// rejects what strtoul itself accepts, such as leading spaces, a sign or a "0x" prefix. *value is
// written before that scan, so callers must ignore it when false comes back.
bool ParseHex(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    *value = static_cast<uint32_t>(parsed);
    return text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// Each of the 32 values must fit in 16 bits, and each must end with the separator its position
// demands.
bool ParseEntry(const std::string& entry, SFrame* frame) {
    // Eight groups of four values joined by '_', each group ended by '+',
    // then the time value and '+'.
    size_t position = 0;
    for (int group = 0; group < 8; ++group) {
        for (int k = 0; k < 4; ++k) {
            const char end = k < 3 ? '_' : '+';
            const size_t stop = entry.find(end, position);
            uint32_t value = 0;
            if (stop == std::string::npos || !ParseHex(entry.substr(position, stop - position), &value) ||
                value > 0xFFFF)
                return false;
            frame->values[static_cast<size_t>(group * 4 + k)] = static_cast<uint16_t>(value);
            position = stop + 1;
        }
    }
    const size_t stop = entry.find('+', position);
    uint32_t time = 0;
    // The time field must end at the entry's last character. Its 32 bits go through the int32
    // cast, so a value above 7FFFFFFF becomes negative: FFFFFFEC gives -20.
    if (stop == std::string::npos || stop + 1 != entry.size() ||
        !ParseHex(entry.substr(position, stop - position), &time))
        return false;
    frame->timeValue = static_cast<int32_t>(time);
    return true;
}

}  // namespace

// Only entries that parse count toward kMaxTokenFrames, so skipped malformed entries do not use up
// the limit. Any text after the last '$' is dropped.
std::vector<SFrame> ParseToken(const std::string& token) {
    std::vector<SFrame> frames;
    size_t start = 0;
    while (start < token.size() && frames.size() < kMaxTokenFrames) {
        const size_t end = token.find('$', start);
        if (end == std::string::npos) break;  // an entry cut at the client's capacity
        SFrame frame;
        if (ParseEntry(token.substr(start, end - start), &frame)) frames.push_back(frame);
        start = end + 1;
    }
    return frames;
}

std::vector<SFrame> FramesOfPcm(const int16_t* pcm, size_t samples, int32_t rate, int32_t channels,
                                int32_t enough) {
    std::vector<SFrame> frames;
    if (rate < 8000 || rate >= 70000 || (channels != 1 && channels != 2)) return frames;
    trdobj::EnginePtr engine(trdobj::Create(rate, channels, 16));
    // This counts interleaved samples across all channels, so each chunk fed below is one second
    // of audio.
    const size_t perSecond = static_cast<size_t>(rate) * static_cast<size_t>(channels);
    const size_t skip = kLeadInSeconds * perSecond;
    // PCM shorter than the lead-in is fed from its start instead of being skipped entirely. A
    // 30-second clip then gets time values from -60.
    size_t position = skip < samples ? skip : 0;
    int32_t emitted = 0;
    uint16_t values[trdobj::kFrameValues];
    while (position < samples) {
        const int32_t timeValue = static_cast<int32_t>(position / perSecond) - kTimeOrigin;
        const size_t n = std::min(perSecond, samples - position);
        // Feed takes a byte count, two bytes per 16-bit sample.
        trdobj::Feed(engine.get(), static_cast<int32_t>(n * 2), pcm + position);
        position += n;
        const int32_t count = trdobj::FrameCount(engine.get());
        // FrameCount is cumulative. emitted holds how many indices were already examined, so each
        // engine frame is copied at most once, and an index whose GetFrame returns 0 is passed
        // over.
        for (int32_t i = emitted; i < count; ++i) {
            if (trdobj::GetFrame(engine.get(), i, values) == 0) continue;
            SFrame& frame = frames.emplace_back();
            std::copy(values, values + kFrameValues, frame.values.begin());
            frame.timeValue = timeValue;
            frame.rate = rate;
        }
        emitted = count;
        // enough is compared with the engine's count, which includes passed-over frames. One chunk
        // can add several frames, so the cut below enforces the limit on kept frames.
        if (count >= enough || timeValue >= kLastTimeValue) break;
    }
    if (static_cast<int32_t>(frames.size()) > enough) frames.resize(static_cast<size_t>(enough));
    return frames;
}

std::vector<int16_t> Resample(const int16_t* pcm, size_t samples, int32_t channels, int32_t fromRate,
                              int32_t toRate) {
    const size_t inFrames = samples / static_cast<size_t>(channels);
    // Rounded to the nearest frame. For example, 441,000 frames at 44100 Hz become 480,000 at
    // 48000 Hz.
    const size_t outFrames =
        static_cast<size_t>(static_cast<double>(inFrames) * toRate / fromRate + 0.5);
    std::vector<int16_t> out(outFrames * static_cast<size_t>(channels));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, static_cast<unsigned>(channels), pcm, inFrames,
                                            nullptr, out.data(), outFrames, &done, &io, &quality, nullptr);
    // When soxr fails, the rendering gets an empty vector, and FramesOfPcm returns no frames for
    // that rate.
    if (error != nullptr) return {};
    // soxr may write fewer frames than were reserved.
    out.resize(done * static_cast<size_t>(channels));
    return out;
}

std::vector<SFrame> EnrolmentFrames(const std::string& path, int32_t perRendering) {
    std::vector<SFrame> frames;
    try {
        CPcmDecoder decoder;
        if (!decoder.DecodeFile(path.c_str(), CPcmDecoder::kTokenByteLimit)) return frames;
        const int32_t rate = decoder.DecodedRate();
        const int32_t channels = decoder.DecodedChannels();
        const auto* pcm = reinterpret_cast<const int16_t*>(decoder.PcmData());
        // The byte count halved gives the number of 16-bit samples across all channels.
        const size_t samples = static_cast<size_t>(decoder.PcmBytes()) / 2;
        for (const int32_t target : kEnrolmentRates) {
            std::vector<SFrame> rendering;
            // The file's own rate is fingerprinted without resampling. Each rendering is capped at
            // perRendering, so the default gives at most 3 × 24 = 72 frames.
            if (target == rate) {
                rendering = FramesOfPcm(pcm, samples, rate, channels, perRendering);
            } else {
                const std::vector<int16_t> resampled = Resample(pcm, samples, channels, rate, target);
                rendering = FramesOfPcm(resampled.data(), resampled.size(), target, channels, perRendering);
            }
            frames.insert(frames.end(), rendering.begin(), rendering.end());
        }
    } catch (const CError&) {
        frames.clear();  // out of memory: no frames rather than a half enrolment
    } catch (const std::bad_alloc&) {
        // An allocation failure is handled the same way: all frames gathered so far are dropped.
        frames.clear();
    }
    return frames;
}
