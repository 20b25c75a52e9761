#pragma once
// Decodes the audio of an MP3 file (between its ID3v2 and ID3v1 tags) with
// libmad into 16-bit little-endian interleaved PCM held in memory, stopping
// once a byte limit of PCM has been produced.

#include <cstdint>
#include <memory>

#include "foundation/data_buffer.h"
#include "foundation/errors.h"
#include "foundation/files.h"

// libmad fixed point (28 fraction bits) to 16 bits: round by half a step,
// clip to [-2^28, 2^28 - 1], shift right by 13.
int16_t ConvertMadSample(int32_t sample);

class CPcmDecoder {
public:
    // 160 seconds of 44,100 Hz stereo.
    static constexpr int32_t kTokenByteLimit = 28224000;
    // Songs shorter than this (by the MPEG stream info) are refused.
    static constexpr int32_t kMinimumSeconds = 70;

    CPcmDecoder() = default;
    CPcmDecoder(const CPcmDecoder&) = delete;
    CPcmDecoder& operator=(const CPcmDecoder&) = delete;

    // False when the file is refused (shorter than 70 s, no MPEG frames),
    // cannot be read, or no frame at all could be decoded; DecodedRate and
    // DecodedChannels are then 0. Running out of memory for the input block
    // or the PCM throws CError -41.
    bool DecodeFile(const char* path, int32_t byteLimit);

    int32_t PcmBytes() const { return pcm_.ContentLength(); }
    // Positions outside the PCM are clamped to it.
    void SetReadPosition(int32_t offset);
    // Copies count bytes from the read position and advances it; a request
    // reaching past the PCM copies only what is there. Returns the bytes copied.
    int32_t ReadPcm(int32_t count, void* destination);
    int32_t DecodedRate() const { return sampleRate_; }
    int32_t DecodedChannels() const { return channels_; }
    // Bytes of compressed audio handed to libmad by the last DecodeFile.
    int32_t InputSize() const { return inputSize_; }
    const uint8_t* PcmData() const { return pcm_.data(); }

private:
    friend struct CMadCallbacks;  // libmad's callbacks, in the source file


    int32_t byteLimit_ = 0;
    const uint8_t* input_ = nullptr;  // valid only while decoding
    int32_t inputSize_ = 0;
    int32_t inputHanded_ = 0;
    CDataBuffer pcm_;
    int32_t readPosition_ = 0;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    bool outputFailed_ = false;
    CError outputError_{0};
};

// The same PCM as CPcmDecoder::DecodeFile produces, decoded a frame at a time
// as the reader asks for it, so that a reader who stops early pays only for
// what it read. Bytes passed over with Skip are decoded too (the stream
// depends on them) but not synthesised, except for the frames just before
// the first byte read, which bring the synthesis filter to its exact state.
class CPcmStream {
public:
    CPcmStream();
    ~CPcmStream();
    CPcmStream(const CPcmStream&) = delete;
    CPcmStream& operator=(const CPcmStream&) = delete;

    // Loads the compressed audio as DecodeFile does; false when DecodeFile
    // would refuse the file. Throws CError -41 when memory runs out.
    bool Open(const char* path, int32_t byteLimit);
    // True when every frame header of the input has the sample rate and
    // channel count of the first one, so that the first decoded frame tells
    // the format that DecodeFile reports after the last.
    bool UniformFormat() const { return uniform_; }
    // Passes over count bytes of PCM; returns how many there were.
    int32_t Skip(int32_t count);
    // Copies up to count bytes of PCM; fewer only at the end of the audio.
    int32_t Read(int32_t count, void* destination);
    // Of the frames decoded so far (0 before the first).
    int32_t Rate() const { return rate_; }
    int32_t Channels() const { return channels_; }
    // True when a decoded frame differed in rate or channels from the first.
    bool FormatChanged() const { return formatChanged_; }

private:
    struct CMad;
    // Decodes the next frame and returns its PCM bytes (0 at the end of the
    // audio or of the byte limit). The PCM is synthesised into pending_ only
    // when there are more than unsynthesisedUpTo bytes of it.
    int32_t NextFrame(int32_t unsynthesisedUpTo);

    std::unique_ptr<CMad> mad_;
    std::unique_ptr<uint8_t[], CFreeDeleter> input_;
    int32_t byteLimit_ = 0;
    int64_t produced_ = 0;  // PCM bytes of every frame decoded so far
    bool ended_ = false;
    bool uniform_ = false;
    bool formatChanged_ = false;
    int32_t rate_ = 0;
    int32_t channels_ = 0;
    unsigned phase_ = 0;  // the synthesis phase DecodeFile would have reached
    // Converted PCM of the current frame not yet handed out.
    uint8_t pending_[1152 * 4];
    int32_t pendingBegin_ = 0;
    int32_t pendingEnd_ = 0;
};
