// The PCM decoder and the token builder. Both refuse songs shorter than 70
// seconds by the stream info, which judges by the file's size, so the short
// input is padded with a hole just long enough for the bitrate it starts
// with: its frames then stand for a long song and the decoder runs over the
// input and the zeros behind it.
#include <vector>

#include "audio/mpeg_info.h"
#include "audio/pcm_decoder.h"
#include "audio/token.h"
#include "foundation/errors.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

int FuzzPcmToken(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t padTo = 0;
    int32_t kbps = 0;
    {
        CMemFile plain(data + 1, size - 1);
        CMpegInfo info;
        info.Analyse(plain.path().c_str());
        kbps = info.Bitrate();
        if (kbps > 0) padTo = size + static_cast<size_t>(kbps) * 125 * (CPcmDecoder::kMinimumSeconds + 1);
    }
    CMemFile file(data + 1, size - 1, padTo);
    CPcmDecoder decoder;
    try {
        // A small PCM limit also caps the compressed input read.
        if (decoder.DecodeFile(file.path().c_str(), 256 * 1024)) {
            std::vector<uint8_t> piece(4096);
            decoder.SetReadPosition(data[0] * 97);
            while (decoder.ReadPcm(static_cast<int32_t>(piece.size()), piece.data()) > 0) {
            }
            if (decoder.DecodedRate() <= 0 || (decoder.DecodedChannels() != 1 && decoder.DecodedChannels() != 2))
                __builtin_trap();
        }
    } catch (const CError&) {
    }
    // The token decodes everything up to 160 s of PCM: only for low bitrates,
    // where the padded file stays small.
    if ((data[0] & 1) && kbps <= 32) {
        std::vector<char> token(kTokenCapacity);
        BuildToken(file.path().c_str(), token.data(), token.size());
    }
    return 0;
}
