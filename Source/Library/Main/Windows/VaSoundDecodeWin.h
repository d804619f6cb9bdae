// The converter's platform decoders: the Audio Compression Manager for WAVE
// files in compressed formats and for MPEG audio (kind 3), and the dispatch of
// the platform kinds 3 to 5 (DirectShow MP3 and Media Foundation are reached
// through VaPendingServices until their own components exist).
#pragma once

#include "VaPendingServices.h"
#include "VaSoundDecode.h"

namespace VaVor {

// One MPEG audio frame header.
struct MP3_FRAME_HEADER {
    std::uint8_t Layer;           // 0 Layer I, 1 Layer II, 2 Layer III
    std::uint8_t Version;         // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    std::uint8_t BitrateIndex;    // 0-14
    std::uint8_t SampleRateIndex; // 0-2
    std::uint8_t Padding;
    std::uint8_t Channels;
    std::uint32_t SampleRate;  // Hz
    std::uint32_t Bitrate;     // kbit/s
    std::uint32_t FrameLength; // bytes including the header
    std::uint32_t SamplesPerFrame;
};

int LoadAcmFunctions();
int UnloadAcmFunctions();
int OpenAcmWaveDecoder(SOUND_CONVERTER* converter);
int OpenAcmMp3Decoder(SOUND_CONVERTER* converter);
// 0, -1 for a reserved or invalid field, -2 when the sync bits are missing.
int ParseMp3FrameHeader(const unsigned char bytes[4], MP3_FRAME_HEADER* header);
int DecodeAcmBlock(SOUND_CONVERTER* converter);
int SeekAcmDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
std::int64_t GetAcmPcmSize(SOUND_CONVERTER* converter);
int CloseAcmDecoder(SOUND_CONVERTER* converter);

} // namespace VaVor
