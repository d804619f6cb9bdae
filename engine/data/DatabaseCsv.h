#pragma once

// Database rows as CSV files: the export writes UTF-8 with a byte-order mark, a header line of
// quoted item names and one CR LF line per row (integers bare, strings quoted, every field
// followed by a comma); the import reads that dialect back into a type, column by item.

#include "data/FileUtilities.h"
#include "data/GameDatabase.h"

#include <cstdint>
#include <string>
#include <string_view>

// The export text of rows firstRow .. firstRow + rowCount - 1 of the type.
std::string BuildDbCsvText(const Game_Database& database, std::int32_t type, std::int32_t firstRow,
                           std::int32_t rowCount);
// Writes that text to path as a whole file (ReplaceFileWhole); false when the file cannot be
// written, *why (when given) saying how the write ended.
bool ExportDbCsv(const Game_Database& database, const std::string& path, std::int32_t type,
                 std::int32_t firstRow, std::int32_t rowCount, FileWriteResult* why = nullptr);

// Reads the CSV text into rows firstRow, firstRow + 1, ... of the type when store is set (only
// into rows that exist), or only counts when it is clear. Returns the rows read, at most
// rowLimit (a limit of 0 still reads one row). Sets g_DataFileStream's UTF-8 flag from the
// text's encoding.
std::int32_t ParseDbCsvText(Game_Database& database, std::string_view text, std::int32_t type,
                            std::int32_t firstRow, std::int32_t rowLimit, bool store);
// The same over a file read through the file layer; a file that cannot be opened is reported,
// reads 0 rows and sets *missing when given.
std::int32_t ImportDbCsv(Game_Database& database, const std::string& path, std::int32_t type,
                         std::int32_t firstRow, std::int32_t rowLimit, bool store, bool* missing = nullptr);
