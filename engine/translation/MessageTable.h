#pragma once

// The message table: every message of the engine, keyed by its text exactly as the
// engine's code passes it to a message lookup, with its English text. The rows live in
// MessageTable.tsv; the build turns that file into constant data (MessageTableData.cpp).

#include <cstdint>
#include <span>
#include <string_view>

// Where the English text of a row comes from.
enum class MessageOrigin : std::uint8_t {
    Fixed, // fixed by the system, kept byte for byte
    Same,  // the key itself
    Ours,  // written for this table under the rules for English texts
};

// One row of the message table. Both texts are held as UTF-16 and as zero-terminated
// UTF-8, so that neither lookup converts text at run time.
struct Game_MessageRow {
    std::u16string_view key;
    std::u16string_view english;
    const char* keyUtf8;
    const char* englishUtf8;
    const char* group; // the part of the engine that looks the row up, or what the row names
    MessageOrigin origin;
};

// The rows in table order (the order in which lookups insert them).
std::span<const Game_MessageRow> GetMessageTable();

// Indexes into GetMessageTable(), sorted by key, code unit by code unit.
std::span<const std::uint16_t> GetMessageKeyOrder();

// The row whose key equals `key` code unit for code unit, or nullptr.
const Game_MessageRow* FindMessageRow(std::u16string_view key);
