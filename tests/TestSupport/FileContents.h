#pragma once

// Whole files as text or bytes: read (empty when the file cannot be read) and written anew, into
// an existing folder or with the folders the path needs made first; folders dated as an installed
// game's stand.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace TestSupport {

// Read in blocks: a character at a time cost a test a noticeable share of its time on large files
// (audio captures) in the sanitized build.
inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return std::move(text).str();
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    const std::string text = ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Whether a write makes the folders of the path that are missing.
enum class Folders { Existing, Made };

inline void WriteText(const std::filesystem::path& path, std::string_view text,
                      Folders folders = Folders::Existing) {
    if (folders == Folders::Made && path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                       Folders folders = Folders::Existing) {
    WriteText(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), folders);
}

// Sets the time of modification of folder and of every folder below it to the clock's time moved by
// offset: an hour back for the folders of a game installed a while ago, none changed lately; ahead of
// the clock for those of a zip file made in a time zone ahead, or read after the clock was set back.
inline void DateFolders(const std::filesystem::path& folder, std::chrono::seconds offset) {
    const auto time = std::filesystem::file_time_type::clock::now() + offset;
    std::filesystem::last_write_time(folder, time);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_directory()) std::filesystem::last_write_time(entry.path(), time);
}

} // namespace TestSupport
