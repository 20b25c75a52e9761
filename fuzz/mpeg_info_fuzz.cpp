// The MPEG locator and the frame scanner on any file. Bits 0-1 of the first
// byte both set pad the file with a long hole so that the scanner's sampling of
// places spread over the file and its length arithmetic are reached.
#include "audio/mpeg_info.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

int FuzzMpegInfo(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t padTo = (data[0] & 3) == 3 ? size * 8 + 65536 : 0;
    CMemFile file(data + 1, size - 1, padTo);
    CMpegInfo info;
    info.Analyse(file.path().c_str());
    (void)info.LengthSeconds();
    (void)info.SampleRate();
    (void)info.Bitrate();
    char text[64];
    FormatMpegFormat(text, sizeof text, info.VersionNumber(), info.LayerNumber());
    (void)ChannelModeName(info.ChannelMode());
    (void)EmphasisName(info.Emphasis());
    if (info.AudioStart() < 0 || info.AudioStart() > info.FileLength()) __builtin_trap();

    MpegFrameScan scan;
    int32_t rate = 0;
    RunFrameScan(file.path().c_str(), &scan, &rate);
    if (scan.seconds < 0) __builtin_trap();
    if (size >= 5) {
        MpegFrameHeader header;
        (void)ReadFrameHeader(data + 1, &header);
    }
    return 0;
}
