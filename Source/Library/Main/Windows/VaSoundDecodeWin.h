// The converter's platform decoders: the Audio Compression Manager for WAVE
// files in compressed formats and for MPEG audio (kind 3), and the dispatch of
// the platform kinds 3 to 5: the DirectShow MP3 decoder (kind 4,
// VaSoundDecodeWinDirectShow.cpp) and the Media Foundation decoder (kind 5,
// VaSoundDecodeWinMediaFoundation.cpp).
#pragma once

#include "VaPendingServices.h"
#include "VaSoundDecode.h"
#include "platform/directshow/DirectShow.h"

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

// ---- DirectShow MP3 (kind 4): the whole file decoded through a filter graph at open ----
int OpenDirectShowMp3Decoder(SOUND_CONVERTER* converter);
int DecodeDirectShowMp3Block(SOUND_CONVERTER* converter);
std::int64_t GetDirectShowMp3PcmSize(SOUND_CONVERTER* converter);
int SeekDirectShowMp3Decoder(SOUND_CONVERTER* converter, std::int64_t sample);
int CloseDirectShowMp3Decoder(SOUND_CONVERTER* converter);
// The grabber's callback: appends the sample's PCM (three further values unused).
int Mp3GrabberCallback(Win32::IMediaSample* sample, int, int, int, SOUND_CONVERTER* converter);
// The first pin of the filter in that direction, holding the enumeration's reference; null when none.
Win32::IPin* FindFilterPin(Win32::IBaseFilter* filter, Win32::PIN_DIRECTION direction);

// ---- Media Foundation (kind 5): a source reader over a byte stream of the converter's stream ----
int OpenMediaFoundationDecoder(SOUND_CONVERTER* converter);
int DecodeMediaFoundationBlock(SOUND_CONVERTER* converter);
std::int64_t GetMediaFoundationPcmSize(SOUND_CONVERTER* converter);
int SeekMediaFoundationDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
int CloseMediaFoundationDecoder(SOUND_CONVERTER* converter);

} // namespace VaVor
