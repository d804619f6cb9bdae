// The converter's Ogg decoders: Ogg Vorbis through vorbisfile (kind 1), with
// the loop points of the "LOOPSTART=" and "LOOPLENGTH=" comments, and Ogg Opus
// through opusfile (kind 2). Both read through the converter's DATA_STREAM.
#pragma once

#include "VaSoundDecode.h"

namespace VaVor {

int OpenVorbisDecoder(SOUND_CONVERTER* converter);
int DecodeVorbisBlock(SOUND_CONVERTER* converter);
std::int64_t GetVorbisPcmSize(SOUND_CONVERTER* converter);
int SeekVorbisDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
int CloseVorbisDecoder(SOUND_CONVERTER* converter);
int GetVorbisLoopArea(SOUND_CONVERTER* converter, std::int64_t* loopStart, std::int64_t* loopEnd);

int OpenOpusDecoder(SOUND_CONVERTER* converter);
int DecodeOpusBlock(SOUND_CONVERTER* converter);
std::int64_t GetOpusPcmSize(SOUND_CONVERTER* converter);
int SeekOpusDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
int CloseOpusDecoder(SOUND_CONVERTER* converter);

// The stream callbacks handed to the libraries; each takes the converter's
// stream copy (a DATA_STREAM) as its source and returns -1 when it is null.
std::size_t VorbisReadCallback(void* buffer, std::size_t size, std::size_t count, void* source);
int StreamSeekCallback(void* source, std::int64_t offset, int origin);
long VorbisTellCallback(void* source);
int OpusReadCallback(void* source, unsigned char* buffer, int byteCount);
std::int64_t OpusTellCallback(void* source);
int OggCloseCallback(void* source);

} // namespace VaVor
