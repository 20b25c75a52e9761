#pragma once
// Fingerprint frames on the server: read from a query's token, and made for
// catalogue songs by the same engine and the same feeding as the client's
// token. A frame only matches where the engine's anchor falls on the same
// sample, and the anchor depends on the sample rate, so each catalogue song
// is enrolled at the rates queries come in: its own decoding and resampled
// renderings.

#include <cstdint>
#include <string>
#include <vector>

#include "server/catalogue_store.h"

// The rates every catalogue song is enrolled at.
inline constexpr int32_t kEnrolmentRates[] = {44100, 48000, 22050};
// Frames kept per rendering: the client sends about 14; a few more cover
// queries whose anchor chain falls in step a little later.
constexpr int32_t kEnrolmentFramesPerRendering = 24;
// A token holds at most this many entries (10,240 bytes at 164 each).
constexpr size_t kMaxTokenFrames = 64;

// The frames of a token text, in order; malformed entries are skipped.
std::vector<SFrame> ParseToken(const std::string& token);

// Frames of 16-bit little-endian interleaved PCM, fed as the client feeds
// its token (lead-in skipped, one second at a time), until enough frames
// exist or the time values run out.
std::vector<SFrame> FramesOfPcm(const int16_t* pcm, size_t samples, int32_t rate, int32_t channels,
                                int32_t enough);

// Interleaved 16-bit PCM from one rate to another (libsoxr, high quality).
std::vector<int16_t> Resample(const int16_t* pcm, size_t samples, int32_t channels, int32_t fromRate,
                              int32_t toRate);

// Decodes the file and returns the frames of every enrolment rendering; empty
// when the file gives no token (shorter than 70 seconds, undecodable).
std::vector<SFrame> EnrolmentFrames(const std::string& path, int32_t perRendering = kEnrolmentFramesPerRendering);
