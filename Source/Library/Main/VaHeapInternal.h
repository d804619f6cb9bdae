// What the heap's files share beyond VaHeap.h: the block geometry and the
// integrity-failure stop of VaHeap.cpp, for the consistency check in
// VaHeapCheck.cpp. Both files read the heap's bookkeeping directly and are
// built without address instrumentation in the sanitizer and fuzz builds.
#pragma once

#include "VaHeap.h"

#include <cstddef>
#include <cstdint>

#if ZOLK_HEAP_POISON
#if defined(__SANITIZE_ADDRESS__)
#error "the heap's own accesses to its poisoned bookkeeping must not be instrumented"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#error "the heap's own accesses to its poisoned bookkeeping must not be instrumented"
#endif
#endif
#endif

namespace VaVor::HeapDetail {

using Byte = std::uint8_t;

struct TlsfClass {
    int Fli, Sli;
};

std::uintptr_t Addr(const void* p);
bool InBand(const Heap* heap);
Byte* BlockStart(const Heap* heap, MemTag* tag);
// The end of the room a user address may use (the end guard's start in-band).
Byte* RoomEnd(const Heap* heap, MemTag* tag);
bool IsUsed(const MemTag* tag);
bool MagicOk(const MemTag* tag);
// A copy of bookkeeping bytes (not watched by the sanitizer).
void RawCopy(void* to, const void* from, std::size_t size);
TlsfClass ClassOf(std::uint32_t size);
// Logs the message (and the line of the block concerned) and stops the program.
[[noreturn]] void StopOnHeapFault(const Heap* heap, MemTag* lineTag, const char16_t* format, ...);

} // namespace VaVor::HeapDetail
