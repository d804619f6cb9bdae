// How often this process has changed the file system through the file
// stand-ins (files created, replaced, copied or deleted; folders made or
// removed), so that a cache of what probes found stays valid while it is
// unchanged. Changes made by other processes are not seen.
#pragma once

#include <cstdint>

namespace Win32 {

std::uint64_t GetFileSystemChangeCount();

// Test hook, called at the start of each game frame: with ZOLK_FILE_CALLS_AT_EXIT=FILE the
// number of file-stand-in calls each whole frame made is written to FILE at exit, one line
// "frame calls" per frame (frame 1 is the first). Does nothing while the variable is unset.
void StartFileCallFrame();

} // namespace Win32
