// A growable byte ring buffer; its owner's lock guards it.
#include "VaRingBuffer.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <climits>
#include <cstdint>

namespace VaVor {

namespace {

// A position equal to the capacity stands for 0.
void WrapPositions(RING_BUFFER* ring) {
    // RingBufferRead leaves ReadPosition equal to Capacity when a read ends exactly at the end of
    // the data, so positions are normalised before the next use.
    if (ring->ReadPosition == ring->Capacity) ring->ReadPosition = 0;
    if (ring->WritePosition == ring->Capacity) ring->WritePosition = 0;
}

} // namespace

// Data is overwritten without being freed, so call this only on a new record or one whose data is
// already released.
int RingBufferInit(RING_BUFFER* ring) {
    ring->Data = nullptr;
    ring->ReadPosition = 0;
    ring->WritePosition = 0;
    ring->StoredBytes = 0;
    ring->Capacity = 0;
    return 0;
}

// Ends in the initial state, so a second release does nothing and a later write simply allocates
// again.
int RingBufferRelease(RING_BUFFER* ring) {
    if (ring->Data) MemFree(ring->Data);
    return RingBufferInit(ring);
}

// Makes room for bytes more than are stored now, not for a total size. Growth moves Data, so
// pointers into the old block go stale.
int RingBufferReserve(RING_BUFFER* ring, int bytes) {
    WrapPositions(ring);
    if (bytes < 0) return -1;
    // The sum is taken in 64 bits because two large ints could overflow.
    if (static_cast<std::int64_t>(ring->Capacity) >= static_cast<std::int64_t>(ring->StoredBytes) + bytes)
        return 0;

    // Growing by half again keeps repeated small writes from reallocating each time: 2000 stored
    // and 500 requested give 3000 + 500 + 1000 = 4500.
    const std::int64_t wanted = static_cast<std::int64_t>(ring->StoredBytes) * 3 / 2 + bytes + 1000;
    const int capacity = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
    auto* data = wanted > INT_MAX
                     ? nullptr
                     : static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(capacity)));
    if (!data) {
        // The stored bytes stay where they are: a failed growth loses nothing.
        LogPrintfUTF16(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", capacity);
        return -1;
    }
    // Copy the stored bytes unwrapped to the start of the new data.
    if (ring->StoredBytes > 0) {
        // The run up to the end of the old data, capped at what is stored. With capacity 1000,
        // position 900 and 300 stored, 100 bytes come from the end and 200 from the start.
        const int firstPart = ring->Capacity - ring->ReadPosition < ring->StoredBytes
                                  ? ring->Capacity - ring->ReadPosition
                                  : ring->StoredBytes;
        CopyBytes(data, ring->Data + ring->ReadPosition, static_cast<std::size_t>(firstPart));
        CopyBytes(data + firstPart, ring->Data, static_cast<std::size_t>(ring->StoredBytes - firstPart));
    }
    if (ring->Data) MemFree(ring->Data);
    ring->Data = data;
    ring->Capacity = capacity;
    ring->ReadPosition = 0;
    // The new capacity always exceeds StoredBytes, so this position lies inside the data.
    ring->WritePosition = ring->StoredBytes;
    return 0;
}

// All or nothing: asking for more than is stored returns -1 and changes nothing. A non-zero peek
// copies but leaves position and count alone.
int RingBufferRead(RING_BUFFER* ring, void* destination, int bytes, int peek) {
    if (bytes < 0 || ring->StoredBytes < bytes) return -1;
    if (bytes == 0) return 0;
    WrapPositions(ring);
    // A null destination drops the bytes without copying them.
    auto* out = static_cast<unsigned char*>(destination);
    // The read crosses the end. With capacity 1000, position 900 and 250 bytes, 100 come from the
    // end, 150 from the start, and the position becomes 150.
    if (ring->ReadPosition + bytes > ring->Capacity) {
        const int firstPart = ring->Capacity - ring->ReadPosition;
        if (out) {
            CopyBytes(out, ring->Data + ring->ReadPosition, static_cast<std::size_t>(firstPart));
            CopyBytes(out + firstPart, ring->Data, static_cast<std::size_t>(bytes - firstPart));
        }
        if (!peek) {
            ring->StoredBytes -= bytes;
            ring->ReadPosition = ring->ReadPosition + bytes - ring->Capacity;
        }
    } else {
        if (out) CopyBytes(out, ring->Data + ring->ReadPosition, static_cast<std::size_t>(bytes));
        if (!peek) {
            ring->ReadPosition += bytes;
            ring->StoredBytes -= bytes;
        }
    }
    return 0;
}

int RingBufferWrite(RING_BUFFER* ring, const void* source, int bytes) {
    if (bytes < 0 || (!source && bytes > 0)) return -1;
    if (bytes == 0) return 0;
    // Must come before the split below is worked out, since growth replaces Data, Capacity and
    // WritePosition. A failure leaves the stored bytes as they were.
    if (RingBufferReserve(ring, bytes) != 0) return -1;
    const auto* in = static_cast<const unsigned char*>(source);
    const int firstPart =
        ring->Capacity - ring->WritePosition < bytes ? ring->Capacity - ring->WritePosition : bytes;
    CopyBytes(ring->Data + ring->WritePosition, in, static_cast<std::size_t>(firstPart));
    // Copies nothing when the bytes fit before the end. The reserved room keeps the wrapped part
    // from reaching unread bytes.
    CopyBytes(ring->Data, in + firstPart, static_cast<std::size_t>(bytes - firstPart));
    ring->WritePosition += bytes;
    if (ring->WritePosition >= ring->Capacity) ring->WritePosition -= ring->Capacity;
    ring->StoredBytes += bytes;
    return 0;
}

} // namespace VaVor
