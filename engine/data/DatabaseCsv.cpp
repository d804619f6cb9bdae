/*
 * Turns rows of a database type into CSV text and reads such text back. The import settles the
 * encoding first, drops the header line, then walks the rest byte by byte through a small state
 * machine. The column number picks the item, whose kind decides whether a finished field is parsed
 * as an integer or written as a string. The encoding found is also left in g_DataFileStream, so an
 * import changes state that other data readers share.
 */
#include "data/DatabaseCsv.h"

#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
// The byte that starts a text marker; the next byte L gives the marker's L + 1 bytes in all.
constexpr char TextMarkerStart = 0x01;

// Decimal text with leading blanks and a sign; parsing stops at the first other character,
// no digits give 0, values beyond 32 bits are held at the nearest limit.
std::int32_t ParseCsvInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    // One above the largest 32-bit value, so that the smallest can still be reached: "-2147483648"
    // comes out exactly, while the same digits without the sign are cut to 2147483647 below.
    // Holding value at this limit after each digit also keeps the 64-bit product from overflowing
    // on long runs of digits.
    constexpr std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// The reader of the import dialect: one pass over the text, storing fields or only counting rows.
class CsvImporter {
public:
    CsvImporter(Game_Database& database, std::int32_t type, std::int32_t firstRow, bool store, bool utf8)
        : database_(database), type_(type), row_(firstRow), store_(store), utf8_(utf8) {
        // An item id divided by 1000 gives the item's kind. A type outside the database leaves
        // kinds_ empty, so StoreField writes nothing and the rows are only counted.
        if (type >= 0 && type < database.GetDbTypeCount()) {
            for (std::int32_t id : database.Types[static_cast<std::size_t>(type)].ItemIds)
                kinds_.push_back(id / 1000);
        }
    }

    std::int32_t Run(std::string_view text, std::int32_t rowLimit) {
        std::size_t pos = 0;
        while (pos < text.size() && text[pos] != '\0') {
            char c = text[pos];
            // Markers are taken out before the states see them, because their bytes may equal a
            // comma, a quote or a line feed.
            if (c == TextMarkerStart) {
                pos = TakeMarker(text, pos);
                continue;
            }
            ++pos;
            // Dropping carriage returns makes CR LF and a bare line feed end a row alike; inside
            // quotes the line feed puts the pair back. Skipping them before rowStarted_ is set
            // keeps a stray one at the end from counting as a row.
            if (c == '\r') continue;
            rowStarted_ = true;
            switch (state_) {
            case State::FieldStart:
                // An empty field before a comma is stored as well, as 0 or as an empty string. A
                // line end in this state stores nothing, since the export puts a comma after the
                // last field too: "5," and a line feed write column 0 and leave column 1 alone.
                if (c == ',') {
                    StoreField();
                    NextColumn();
                } else if (c == '"') {
                    state_ = State::Quoted;
                } else if (c == '\n') {
                    if (EndRow(rowLimit)) return count_;
                } else if (store_) {
                    field_ += c;
                    state_ = State::Unquoted;
                }
                break;
            case State::Quoted:
                if (c == '"') {
                    // Two quotes in a row stand for one, so "a""b" gives a"b. A single quote
                    // closes the field and stores it at once, which is why the comma after it only
                    // moves to the next column.
                    if (pos < text.size() && text[pos] == '"') {
                        field_ += '"';
                        ++pos;
                    } else {
                        StoreField();
                        state_ = State::AfterQuote;
                    }
                } else if (c == '\n') {
                    field_ += "\r\n";
                } else {
                    field_ += c;
                }
                break;
            case State::Unquoted:
                if (c == ',') {
                    StoreField();
                    NextColumn();
                } else if (c == '\n') {
                    StoreField();
                    if (EndRow(rowLimit)) return count_;
                } else if (c != '"') {
                    // A quote within an unquoted field is dropped: 1"2 is stored as 12.
                    field_ += c;
                }
                break;
            case State::AfterQuote:
                // Whatever stands between the closing quote and the next comma or line end is
                // ignored.
                if (c == ',') {
                    NextColumn();
                } else if (c == '\n') {
                    if (EndRow(rowLimit)) return count_;
                }
                break;
            }
        }
        // A last line without its line feed still counts, and its open field is stored.
        if (state_ == State::Unquoted || state_ == State::Quoted) StoreField();
        // EndRow clears rowStarted_, so a text that ends with a line feed adds no extra row here.
        return count_ + (rowStarted_ ? 1 : 0);
    }

private:
    enum class State { FieldStart, Quoted, Unquoted, AfterQuote };

    // Copies a text marker into the field without reading it as CSV; returns the next position.
    // A length byte that cannot start a marker leaves the 0x01 as an ordinary byte.
    std::size_t TakeMarker(std::string_view text, std::size_t pos) {
        std::size_t length = 1;
        if (pos + 1 < text.size()) {
            auto size = static_cast<unsigned char>(text[pos + 1]);
            // A length byte of 3 takes 4 bytes, the 0x01 and the length byte included; a marker
            // cut off by the end of the text takes what is left.
            if (size >= 1 && size < 0x80) length = std::min<std::size_t>(size + 1u, text.size() - pos);
        }
        rowStarted_ = true;
        if (store_) {
            // The field must count as open from here on, as a line end in FieldStart would drop
            // the marker without storing it.
            if (state_ == State::FieldStart) state_ = State::Unquoted;
            if (state_ != State::AfterQuote) field_.append(text.substr(pos, length));
        }
        return pos + length;
    }

    void StoreField() {
        // Fields beyond the type's last item are dropped, though the row still counts.
        if (store_ && column_ >= 0 && column_ < static_cast<std::int32_t>(kinds_.size())) {
            std::int32_t kind = kinds_[static_cast<std::size_t>(column_)];
            if (kind == DbItemKindInt) {
                database_.WriteDbInt(type_, row_, column_, ParseCsvInt(field_));
            } else if (kind == DbItemKindString) {
                database_.WriteDbString(type_, row_, column_,
                                        utf8_ ? field_
                                              : LocaleBytesToUtf8String(GetDataLocaleName(), field_));
            }
        }
        field_.clear();
    }

    void NextColumn() {
        ++column_;
        state_ = State::FieldStart;
        field_.clear();
    }

    // True when the row limit is reached.
    bool EndRow(std::int32_t rowLimit) {
        ++count_;
        ++row_;
        column_ = 0;
        state_ = State::FieldStart;
        field_.clear();
        rowStarted_ = false;
        return count_ >= rowLimit;
    }

    Game_Database& database_;
    std::int32_t type_;
    std::int32_t row_;
    bool store_;
    bool utf8_;
    std::vector<std::int32_t> kinds_;
    State state_ = State::FieldStart;
    std::int32_t column_ = 0;
    std::int32_t count_ = 0;
    // Set by the first byte of a row that is not a carriage return, and cleared when the row ends.
    bool rowStarted_ = false;
    std::string field_;
};

} // namespace

std::string BuildDbCsvText(const Game_Database& database, std::int32_t type, std::int32_t firstRow,
                           std::int32_t rowCount) {
    std::string text(Utf8Bom);
    std::int32_t items = database.GetDbItemCount(type);
    // Defs may be shorter than the list of types, and its names fewer than the items; an item
    // without a name still gets an empty quoted field in the header.
    const DbTypeDef* def = type >= 0 && type < static_cast<std::int32_t>(database.Defs.size())
                               ? &database.Defs[static_cast<std::size_t>(type)]
                               : nullptr;
    for (std::int32_t i = 0; i < items; ++i) {
        text += '"';
        if (def && i < static_cast<std::int32_t>(def->ItemNames.size()))
            text += def->ItemNames[static_cast<std::size_t>(i)];
        text += "\",";
    }
    text += "\r\n";
    for (std::int32_t r = 0; r < rowCount; ++r) {
        std::int32_t row = firstRow + r;
        // A row with the integer 5 and the string ab becomes 5,"ab", followed by CR LF.
        for (std::int32_t i = 0; i < items; ++i) {
            std::int32_t kind = database.GetDbItemKind(type, i);
            if (kind == DbItemKindInt) {
                text += IntToTextRing(database.ReadDbInt(type, row, i));
                text += ',';
            } else if (kind == DbItemKindString) {
                text += '"';
                text += database.ReadDbString(type, row, i);
                text += "\",";
            }
        }
        text += "\r\n";
    }
    return text;
}

bool ExportDbCsv(const Game_Database& database, const std::string& path, std::int32_t type,
                 std::int32_t firstRow, std::int32_t rowCount, FileWriteResult* why) {
    const FileWriteResult result = ReplaceFileWhole(path, BuildDbCsvText(database, type, firstRow, rowCount));
    if (why != nullptr) *why = result;
    return result == FileWriteResult::Written;
}

std::int32_t ParseDbCsvText(Game_Database& database, std::string_view text, std::int32_t type,
                            std::int32_t firstRow, std::int32_t rowLimit, bool store) {
    // Everything from the first zero byte on is cut off, so the encoding check, which takes a C
    // string, judges the same text that is read.
    text = text.substr(0, text.find('\0'));
    bool utf8 = false;
    if (text.starts_with(Utf8Bom)) {
        utf8 = true;
        text.remove_prefix(Utf8Bom.size());
    } else {
        // Without a byte-order mark the bytes decide: valid UTF-8, plain ASCII included, is stored
        // as it stands, and string fields of other text are converted from the data language's
        // encoding.
        utf8 = IsValidUtf8(std::string(text).c_str());
    }
    g_DataFileStream.Utf8Flag = utf8 ? 1 : 0;

    // The header line names the items; it is not compared.
    std::size_t lineEnd = text.find('\n');
    // A text without a line feed holds nothing but the header; the encoding flag has been set by
    // then all the same.
    if (lineEnd == std::string_view::npos) return 0;
    text.remove_prefix(lineEnd + 1);

    CsvImporter importer(database, type, firstRow, store, utf8);
    return importer.Run(text, rowLimit);
}

std::int32_t ImportDbCsv(Game_Database& database, const std::string& path, std::int32_t type,
                         std::int32_t firstRow, std::int32_t rowLimit, bool store, bool* missing) {
    std::vector<std::uint8_t> bytes;
    const bool failed = LoadWholeFile(path, bytes) != 0;
    // Written on success too, so the caller need not clear it beforehand; it tells a file that
    // failed to load from one without rows, as both return 0.
    if (missing != nullptr) *missing = failed;
    if (failed) {
        const char* format = TranslateUiText(u"データファイル %s がありません");
        ReportDataError(1, TranslateUiText(u"読み込みエラー"),
                        WithUnreadableFileNote(FormatText(format, path.c_str()), path),
                        FormatDataEventLocation());
        return 0;
    }
    // The view points into bytes, which has to live until the parse returns.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ParseDbCsvText(database, text, type, firstRow, rowLimit, store);
}
