// A growable byte ring buffer; its owner's lock guards it.
#pragma once

#include "VaCommon.h"

namespace VaVor {

struct RING_BUFFER {
    unsigned char* Data; // null while empty
    int ReadPosition;
    int WritePosition;
    int StoredBytes;
    int Capacity;
};

int RingBufferInit(RING_BUFFER* ring);
int RingBufferRelease(RING_BUFFER* ring);
int RingBufferReserve(RING_BUFFER* ring, int bytes);
int RingBufferRead(RING_BUFFER* ring, void* destination, int bytes, int peek);
// Appends bytes after reserving room for them (the owner's way of writing).
int RingBufferWrite(RING_BUFFER* ring, const void* source, int bytes);

} // namespace VaVor
