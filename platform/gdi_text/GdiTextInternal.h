// Shared parts of the text stand-in: the face index over fontconfig, the one
// FreeType library and the lock that every FreeType and HarfBuzz call holds.
#pragma once

#include "platform/gdi_text/GdiText.h"

#include <mutex>
#include <string>
#include <vector>

namespace Win32::GdiText {

// One face of an installed or private font file.
struct FaceEntry {
    std::vector<std::u16string> Families; // every name of the family, as the file gives them
    std::string File;
    int Index = 0;    // face index inside the file
    int Weight = 400; // OpenType scale
    bool Italic = false;
    bool Private = false;
    std::vector<std::string> Languages; // languages the face covers (fontconfig's codes)
};

// Held by every call into FreeType, fontconfig or HarfBuzz.
std::recursive_mutex& TextLock();
// The FreeType library (created at first use; null when it cannot be).
void* FreeTypeLibrary();
// Opens a face of a font file as FT_New_Face does (FreeType's error code), over a mapping of the
// file that every face of the same unchanged file shares: a font made again on the same face reads
// none of the file again. A mapping is kept while its file stays the same, and lasts as long as
// its last face.
int OpenSharedFace(const std::string& file, long index, void* face);
// True when FreeType opens every face of the font file and reads the names that fontconfig
// queries (families, styles, full and PostScript names) as well-formed strings without control
// characters. fontconfig's query mishandles some damaged names (a style name that starts with a
// control character makes it copy a string over itself), so a private font file reaches it only
// after this check.
bool FontFileReadsConsistently(const std::string& file);

// Case-insensitive comparison of face names (ASCII letters and full-width Latin).
bool SameFaceName(const std::u16string& a, const std::u16string& b);
// The face that the name stands for with the wanted weight and style: the
// installed or private face of that family, else the face behind a platform
// face name; an empty name gives the default face. False when none.
bool FindFace(const std::u16string& name, int weight, bool italic, FaceEntry* out);
// True when the face of that name exists and covers the character set.
bool FaceCoversCharset(const FaceEntry& face, int charSet);
// Every face name that can be asked for: family names, then the platform face names whose face exists.
std::vector<std::pair<std::u16string, FaceEntry>> ListFaceNames();

std::u16string Utf8ToUtf16(const std::string& text);

} // namespace Win32::GdiText
