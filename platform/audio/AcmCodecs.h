// The codecs behind the Audio Compression Manager stand-in: each turns one
// source format into 16-bit PCM of its channels and rate. MPEG audio runs
// over libmpg123; MS ADPCM, IMA ADPCM, A-law and mu-law are decoded here.
#pragma once

#include "platform/audio/WaveFormat.h"

#include <memory>

namespace Win32 {

class AcmCodec {
public:
    virtual ~AcmCodec() = default;
    // Converts from the source into the destination: whole source blocks whose
    // output fits, or for MPEG audio as much as has been fed. Reports the bytes
    // used on each side.
    virtual void Convert(const BYTE* source, DWORD sourceBytes, BYTE* destination, DWORD destinationBytes,
                         DWORD* sourceUsed, DWORD* destinationUsed) = 0;
    // The most output that the given input can give.
    virtual DWORD OutputBytesFor(DWORD inputBytes) const = 0;
    // The input needed for the given output.
    virtual DWORD InputBytesFor(DWORD outputBytes) const = 0;
};

// The PCM format that a source format converts to; false when no codec takes it.
bool SuggestPcmForFormat(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
// A codec for the pair, or null when the pair is not offered.
std::unique_ptr<AcmCodec> CreateAcmCodec(const WAVEFORMATEX* source, const WAVEFORMATEX* destination);

} // namespace Win32
