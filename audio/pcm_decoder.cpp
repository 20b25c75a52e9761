#include "audio/pcm_decoder.h"

#include <fcntl.h>
#include <mad.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "audio/mpeg_info.h"
#include "foundation/files.h"

namespace {

class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd) : fd_(fd) {}
    ~CFileDescriptor() { Close(); }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads up to length bytes; a regular file may still return fewer per call.
// Returns the bytes read, or -1 on a read error.
int64_t ReadFully(int fd, uint8_t* block, int64_t length) {
    int64_t total = 0;
    while (total < length) {
        const ssize_t got = read(fd, block + total, static_cast<size_t>(length - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

constexpr int32_t kFixedOne = 1 << 28;  // MAD_F_ONE

// Sample frames first to first + count - 1 of libmad's output as 16-bit
// little-endian interleaved PCM.
void ConvertPcm(const struct mad_pcm& pcm, int32_t first, int32_t count, bool stereo, uint8_t* out);

// The compressed audio that DecodeFile hands libmad: from the audio start to
// the ID3v1 tag, capped at 0.7 of the PCM limit, followed by zeroed guard
// bytes. False when the file is refused (shorter than 70 seconds, no MPEG
// frames, unreadable, no audio).
bool LoadInput(const char* path, int32_t byteLimit, std::unique_ptr<uint8_t[], CFreeDeleter>& block,
               int32_t& size) {
    CMpegInfo info;
    info.Analyse(path);
    const int64_t audioStart = info.AudioStart();
    const int64_t id3v1Size = info.Id3v1Size();
    if (info.LengthSeconds() < CPcmDecoder::kMinimumSeconds) return false;

    CFileDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat status;
    if (fstat(file.get(), &status) != 0 || status.st_size == 0) return false;
    if (lseek(file.get(), static_cast<off_t>(audioStart), SEEK_SET) < 0) return false;

    // Compressed input is capped at 0.7 of the PCM limit (single precision,
    // as the limit always was), which is plenty for 160 s at any bitrate.
    const int32_t cap = static_cast<int32_t>(static_cast<float>(byteLimit) * 0.7f);
    const int64_t wanted = std::min<int64_t>(status.st_size - audioStart - id3v1Size, cap);
    if (wanted <= 0) return false;  // a sync inside the ID3v1 tag: no audio

    // Zeroed guard bytes behind the block keep libmad's bit reader in bounds;
    // only the file's bytes are handed over.
    block.reset(static_cast<uint8_t*>(AllocOrThrow(static_cast<size_t>(wanted) + MAD_BUFFER_GUARD)));
    const int64_t got = ReadFully(file.get(), block.get(), wanted);
    if (got <= 0) return false;
    memset(block.get() + got, 0, MAD_BUFFER_GUARD);
    size = static_cast<int32_t>(got);
    return true;
}

// Sample frames of one decoded frame that go into the PCM: all of them, or
// up to the first that reaches the byte limit (at least one).
int32_t SampleFramesWithin(int64_t produced, int32_t byteLimit, int32_t length, int32_t frameBytes) {
    const int64_t room = int64_t{byteLimit} - produced;
    const int64_t untilLimit = room <= 0 ? 1 : (room + frameBytes - 1) / frameBytes;
    return static_cast<int32_t>(std::min<int64_t>(length, untilLimit));
}

}  // namespace

int16_t ConvertMadSample(int32_t sample) {
    // 64-bit so that rounding cannot overflow at the extremes.
    int64_t value = int64_t{sample} + (1 << 12);
    value = std::clamp<int64_t>(value, -kFixedOne, kFixedOne - 1);
    return static_cast<int16_t>(value >> 13);
}

// libmad calls back through C; nothing may unwind through it, so a failure
// while appending PCM is parked in the decoder and rethrown after the run.
struct CMadCallbacks {
    static enum mad_flow Input(void* data, struct mad_stream* stream) {
        auto* self = static_cast<CPcmDecoder*>(data);
        if (self->inputHanded_ == self->inputSize_) return MAD_FLOW_BREAK;
        // The whole block in one piece: the next call ends the run.
        mad_stream_buffer(stream, self->input_ + self->inputHanded_,
                          static_cast<unsigned long>(self->inputSize_ - self->inputHanded_));
        self->inputHanded_ = self->inputSize_;
        return MAD_FLOW_CONTINUE;
    }

    static enum mad_flow Output(void* data, struct mad_header const* header, struct mad_pcm* pcm) {
        auto* self = static_cast<CPcmDecoder*>(data);
        self->sampleRate_ = static_cast<int32_t>(header->samplerate);
        self->channels_ = pcm->channels;
        const bool stereo = self->channels_ == 2;
        const int32_t frameBytes = stereo ? 4 : 2;
        const int32_t length = pcm->length;
        if (length <= 0) return MAD_FLOW_CONTINUE;

        // The limit is checked after every sample frame: take the sample
        // frames up to the first one that reaches it (at least one).
        const int32_t count = SampleFramesWithin(self->pcm_.ContentLength(), self->byteLimit_, length, frameBytes);

        uint8_t chunk[1152 * 4];
        const int32_t capacity = static_cast<int32_t>(sizeof chunk) / frameBytes;
        for (int32_t first = 0; first < count; first += capacity) {
            const int32_t n = std::min(capacity, count - first);
            ConvertPcm(*pcm, first, n, stereo, chunk);
            try {
                self->pcm_.AppendBytes(chunk, n * frameBytes);
            } catch (const CError& error) {
                self->outputError_ = error;
                self->outputFailed_ = true;
                return MAD_FLOW_BREAK;
            } catch (...) {
                self->outputError_ = CError{eOutOfMemory};
                self->outputFailed_ = true;
                return MAD_FLOW_BREAK;
            }
        }
        return self->pcm_.ContentLength() >= self->byteLimit_ ? MAD_FLOW_BREAK : MAD_FLOW_CONTINUE;
    }

    // Damaged frames are skipped and decoding goes on.
    static enum mad_flow Error(void*, struct mad_stream* stream, struct mad_frame*) {
        (void)mad_stream_errorstr(stream);
        return MAD_FLOW_CONTINUE;
    }
};

bool CPcmDecoder::DecodeFile(const char* path, int32_t byteLimit) {
    byteLimit_ = byteLimit;
    readPosition_ = 0;
    sampleRate_ = 0;
    channels_ = 0;
    inputSize_ = 0;
    inputHanded_ = 0;
    outputFailed_ = false;
    pcm_.Release();

    std::unique_ptr<uint8_t[], CFreeDeleter> block;
    if (!LoadInput(path, byteLimit, block, inputSize_)) return false;

    pcm_.InitWritable(std::max(byteLimit, 0));
    input_ = block.get();
    struct mad_decoder decoder;
    mad_decoder_init(&decoder, this, CMadCallbacks::Input, nullptr, nullptr, CMadCallbacks::Output,
                     CMadCallbacks::Error, nullptr);
    mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&decoder);
    input_ = nullptr;
    block.reset();

    if (outputFailed_) {
        pcm_.Release();
        sampleRate_ = channels_ = 0;
        throw outputError_;
    }
    // No frame decoded: say so instead of leaving rate and channels unset.
    if (sampleRate_ == 0 || PcmBytes() == 0) {
        sampleRate_ = channels_ = 0;
        return false;
    }
    return true;
}

void CPcmDecoder::SetReadPosition(int32_t offset) { readPosition_ = std::clamp(offset, 0, PcmBytes()); }

int32_t CPcmDecoder::ReadPcm(int32_t count, void* destination) {
    const int32_t n = std::clamp(count, 0, PcmBytes() - readPosition_);
    if (n > 0) memcpy(destination, pcm_.data() + readPosition_, static_cast<size_t>(n));
    readPosition_ += n;
    return n;
}

namespace {

void ConvertPcm(const struct mad_pcm& pcm, int32_t first, int32_t count, bool stereo, uint8_t* out) {
    for (int32_t i = first; i < first + count; ++i) {
        const int16_t left = ConvertMadSample(pcm.samples[0][i]);
        *out++ = static_cast<uint8_t>(left & 0xFF);
        *out++ = static_cast<uint8_t>((left >> 8) & 0xFF);
        if (stereo) {
            const int16_t right = ConvertMadSample(pcm.samples[1][i]);
            *out++ = static_cast<uint8_t>(right & 0xFF);
            *out++ = static_cast<uint8_t>((right >> 8) & 0xFF);
        }
    }
}

// Every frame header of the block has the sample rate and channel count of
// the first; the header walk visits the frames the decoder visits, because a
// frame whose data fails to decode still moves the stream to the next one.
bool HeadersUniform(const uint8_t* block, int32_t size) {
    struct mad_stream stream;
    struct mad_header header;
    mad_stream_init(&stream);
    mad_header_init(&header);
    mad_stream_buffer(&stream, block, static_cast<unsigned long>(size));
    bool uniform = true;
    bool seen = false;
    unsigned rate = 0;
    int channels = 0;
    for (;;) {
        if (mad_header_decode(&header, &stream) == -1) {
            if (!MAD_RECOVERABLE(stream.error)) break;
            continue;
        }
        const int nch = MAD_NCHANNELS(&header);
        if (seen && (header.samplerate != rate || nch != channels)) {
            uniform = false;
            break;
        }
        seen = true;
        rate = header.samplerate;
        channels = nch;
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
    return uniform;
}

// Frames whose PCM ends this close to the first byte read are synthesised
// although skipped: the synthesis filter holds the last 16 slots (512
// samples) of subband samples, and the frame holding the first byte read may
// start up to 1,152 samples before it.
constexpr int32_t kWarmBytes = 2048 * 4;

}  // namespace

// libmad's decoding state, run as mad_decoder_run runs it in synchronous
// mode with the whole block handed over at once.
struct CPcmStream::CMad {
    struct mad_stream stream;
    struct mad_frame frame;
    struct mad_synth synth;

    CMad() {
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        mad_synth_init(&synth);
        mad_stream_options(&stream, 0);
    }
    ~CMad() {
        mad_synth_finish(&synth);
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
    }
    CMad(const CMad&) = delete;
    CMad& operator=(const CMad&) = delete;
};

CPcmStream::CPcmStream() = default;
CPcmStream::~CPcmStream() = default;

bool CPcmStream::Open(const char* path, int32_t byteLimit) {
    mad_.reset();
    input_.reset();
    byteLimit_ = byteLimit;
    produced_ = 0;
    ended_ = true;
    uniform_ = formatChanged_ = false;
    rate_ = channels_ = 0;
    phase_ = 0;
    pendingBegin_ = pendingEnd_ = 0;

    int32_t size = 0;
    if (!LoadInput(path, byteLimit, input_, size)) return false;
    uniform_ = HeadersUniform(input_.get(), size);
    try {
        mad_ = std::make_unique<CMad>();
    } catch (const std::bad_alloc&) {
        throw CError{eOutOfMemory};
    }
    mad_stream_buffer(&mad_->stream, input_.get(), static_cast<unsigned long>(size));
    ended_ = byteLimit <= 0;
    return true;
}

int32_t CPcmStream::NextFrame(int32_t unsynthesisedUpTo) {
    if (ended_) return 0;
    CMad& m = *mad_;
    while (mad_frame_decode(&m.frame, &m.stream) == -1) {
        // Damaged frames are skipped; anything else ends the audio.
        if (!MAD_RECOVERABLE(m.stream.error)) {
            ended_ = true;
            return 0;
        }
    }
    const struct mad_header& header = m.frame.header;
    const int32_t rate = static_cast<int32_t>(header.samplerate);
    const int32_t channels = MAD_NCHANNELS(&header);
    if (rate_ != 0 && (rate != rate_ || channels != channels_)) formatChanged_ = true;
    rate_ = rate;
    channels_ = channels;
    const unsigned slots = MAD_NSBSAMPLES(&header);
    const int32_t frameBytes = channels * 2;
    const int32_t count = SampleFramesWithin(produced_, byteLimit_, static_cast<int32_t>(32 * slots), frameBytes);
    const int32_t bytes = count * frameBytes;

    pendingBegin_ = pendingEnd_ = 0;
    if (bytes > unsynthesisedUpTo) {
        // The phase is what synthesising every frame so far would have left.
        m.synth.phase = phase_;
        mad_synth_frame(&m.synth, &m.frame);
        ConvertPcm(m.synth.pcm, 0, count, channels == 2, pending_);
        pendingEnd_ = bytes;
    }
    phase_ = (phase_ + slots) % 16;
    produced_ += bytes;
    if (produced_ >= byteLimit_) ended_ = true;
    return bytes;
}

int32_t CPcmStream::Skip(int32_t count) {
    int32_t done = 0;
    while (done < count) {
        if (pendingBegin_ < pendingEnd_) {
            const int32_t n = std::min(count - done, pendingEnd_ - pendingBegin_);
            pendingBegin_ += n;
            done += n;
            continue;
        }
        const int32_t left = count - done;
        const int32_t bytes = NextFrame(left - kWarmBytes);
        if (bytes == 0) break;
        if (pendingEnd_ == 0) done += bytes;  // passed over whole, not synthesised
    }
    return done;
}

int32_t CPcmStream::Read(int32_t count, void* destination) {
    auto* out = static_cast<uint8_t*>(destination);
    int32_t done = 0;
    while (done < count) {
        if (pendingBegin_ == pendingEnd_ && NextFrame(-1) == 0) break;
        const int32_t n = std::min(count - done, pendingEnd_ - pendingBegin_);
        memcpy(out + done, pending_ + pendingBegin_, static_cast<size_t>(n));
        pendingBegin_ += n;
        done += n;
    }
    return done;
}
