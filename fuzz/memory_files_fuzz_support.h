#pragma once

// The library's stream table over files held in memory, for fuzz targets whose readers open files
// by path: a path opens the file put under its file name (the part after the last "/" or "\",
// without regard to ASCII case), any other path opens nothing, and no folder has entries. Every
// read goes through the same table the library's file functions use.

#include "VaFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace FuzzMemoryFiles {

inline std::map<std::u16string, std::vector<std::uint8_t>>& Files() {
    static std::map<std::u16string, std::vector<std::uint8_t>> files;
    return files;
}

inline std::u16string NameOf(const char16_t* path) {
    std::u16string name;
    for (const char16_t* at = path; *at != 0; ++at) {
        if (*at == u'/' || *at == u'\\') {
            name.clear();
        } else {
            name += *at >= u'A' && *at <= u'Z' ? static_cast<char16_t>(*at - u'A' + u'a') : *at;
        }
    }
    return name;
}

// Replaces the file of that name (ASCII letters only are folded).
inline void Put(const std::u16string& name, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    Files()[NameOf(name.c_str())].assign(bytes, bytes + size);
}

inline void Clear() {
    Files().clear();
}

inline VaVor::STREAM_VALUE Open(const char16_t* path, int, int, int) {
    if (path == nullptr) return 0;
    const auto found = Files().find(NameOf(path));
    if (found == Files().end()) return 0;
    const std::vector<std::uint8_t>& bytes = found->second;
    return reinterpret_cast<VaVor::STREAM_VALUE>(
        VaVor::CreateMemoryStream(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

inline void* AsMemory(VaVor::STREAM_VALUE stream) {
    return reinterpret_cast<void*>(stream);
}

// Installs the table (the library's file functions then read only these files).
inline void Install() {
    static const VaVor::STREAM_FUNCTION_TABLE table = {
        Open,
        [](VaVor::STREAM_VALUE s) { return VaVor::MemoryStreamClose(AsMemory(s)); },
        [](VaVor::STREAM_VALUE s) { return VaVor::MemoryStreamTell(AsMemory(s)); },
        [](VaVor::STREAM_VALUE s, std::int64_t offset, int origin) {
            return VaVor::MemoryStreamSeek(AsMemory(s), offset, origin);
        },
        [](void* buffer, std::size_t itemSize, std::size_t count, VaVor::STREAM_VALUE s) {
            return VaVor::MemoryStreamRead(buffer, itemSize, count, AsMemory(s));
        },
        [](VaVor::STREAM_VALUE s) { return VaVor::MemoryStreamEof(AsMemory(s)); },
        [](VaVor::STREAM_VALUE s) { return VaVor::MemoryStreamIdleCheck(AsMemory(s)); },
        [](VaVor::STREAM_VALUE) { return 0; },
        [](const char16_t*) { return 0; },
        [](char16_t* buffer) {
            if (buffer != nullptr) buffer[0] = 0;
            return 0;
        },
        [](char16_t* buffer, std::size_t size) {
            if (buffer != nullptr && size > 0) buffer[0] = 0;
            return 0;
        },
        [](const char16_t*, VaVor::FOUND_FILE_W*) { return VaVor::FIND_VALUE{-1}; },
        [](VaVor::FIND_VALUE, VaVor::FOUND_FILE_W*) { return -1; },
        [](VaVor::FIND_VALUE) { return 0; },
    };
    VaVor::ReplaceStreamFunctionsW(&table);
}

// The library's access tables filled and the table installed, once for the process.
inline void InstallOnce() {
    static const bool installed = [] {
        VaVor::FillAccessTables();
        Install();
        return true;
    }();
    (void)installed;
}

} // namespace FuzzMemoryFiles
