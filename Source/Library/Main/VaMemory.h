// The media library's allocation front end: every block names its source file
// and line, and comes from one of two tagged heaps chosen by size.
#pragma once

#include "VaCommon.h"

namespace VaVor {

struct Heap;

// Requests up to this many bytes come from the small-block heap.
constexpr std::size_t SmallBlockHeapLimit = 65536;
// Growth units of the two heaps.
constexpr std::size_t SmallBlockHeapGrowUnit = 4194304;
constexpr std::size_t LargeBlockHeapGrowUnit = 33554432;

// The two heaps behind the front end (set up on first use).
extern Heap SmallBlockHeap;
extern Heap LargeBlockHeap;

void* MemAlloc(std::size_t size, const char* sourcePath, int line);
void* MemAllocEx(std::size_t size, std::size_t alignment, const char* sourcePath, int line,
                 int excludeFromDump);
void* MemAllocZero(std::size_t size, const char* sourcePath, int line);
void* MemRealloc(void* memory, std::size_t size, const char* sourcePath, int line);
void* MemReallocEx(void* memory, std::size_t size, std::size_t alignment, const char* sourcePath, int line);
void MemFree(void* memory);

int MemGetCount();
// The total of the user sizes of all live blocks (reported as unsigned 32-bit).
std::uint32_t MemGetTotal();
int MemLogTotal();
int MemDumpAll();
int MemCheckAll();
int MemStartup();
int MemPerFrame();
int MemShutdown();

} // namespace VaVor

// Allocation with the caller's file and line, as every library source does it.
#define VA_MEMALLOC(size) ::VaVor::MemAlloc((size), VA_FILE, __LINE__)
#define VA_MEMALLOC_ZERO(size) ::VaVor::MemAllocZero((size), VA_FILE, __LINE__)
#define VA_MEMREALLOC(memory, size) ::VaVor::MemRealloc((memory), (size), VA_FILE, __LINE__)
