// Expansion of text codes: values of variables, system values, database cells and pictures put
// into a text, display codes turned into markers.

#include "presentation/TextCodes.h"

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Rewrites a text in place, one code at a time. ExpandTextCodes strips a leading number line and
// wraps the text if asked, has the scanner list the codes, then hands them to TextExpander from
// the last to the first. A code becomes a marker, or a value read from the variable store, a
// database or a picture. Text from a data name or a string cell may carry codes of its own, so it
// raises PassLimit and the whole text is scanned once more. Errors are reported along the way and
// the expansion goes on.
constexpr std::size_t kNotFound = std::string::npos;

// Reports an error of the expansion: the message and the two lines after it.
void ReportTextCode(const char16_t* message, const std::string& line2, const std::string& line3) {
    // Only the first line is translated here; a caller that wants line2 or line3 translated does
    // it before the call.
    ReportDataError(1, TranslateUiText(message), line2, line3);
}

// An error whose second line is the location of the running event.
void ReportWithLocation(const char16_t* message) {
    ReportTextCode(message, FormatDataEventLocation(), "");
}

// The message of a code whose "]" is missing.
const char16_t* MissingBracketMessage(std::int32_t kind) {
    // Asked only for kinds that carry a number in brackets. A new kind of that sort needs its own
    // case, or its error would name the "\v1[" family.
    switch (kind) {
    case TEXT_CODE_V:
        return u"エラー：\\v[の「]」が見つかりません";
    case TEXT_CODE_S:
        return u"エラー：\\sの「]」が見つかりません";
    case TEXT_CODE_SELF:
        return u"エラー：\\selfの「]」が見つかりません";
    case TEXT_CODE_CSELF:
        return u"エラー：\\cselfの「]」が見つかりません";
    case TEXT_CODE_SYS:
        return u"エラー：\\sysの「]」が見つかりません";
    case TEXT_CODE_SYSS:
        return u"エラー：\\sysSの「]」が見つかりません";
    case TEXT_CODE_C:
        return u"エラー：\\cの「]」が見つかりません";
    case TEXT_CODE_FONT:
        return u"エラー：\\fontの「]」が見つかりません";
    case TEXT_CODE_F:
        return u"エラー：\\fの「]」が見つかりません";
    case TEXT_CODE_M:
        return u"エラー：\\mの「]」が見つかりません";
    case TEXT_CODE_MINUS:
        return u"エラー：\\-の「]」が見つかりません";
    case TEXT_CODE_SP:
        return u"エラー：\\spの「]」が見つかりません";
    case TEXT_CODE_SPACE:
        return u"エラー：\\spaceの「]」が見つかりません";
    case TEXT_CODE_I:
    case TEXT_CODE_IS:
        return u"エラー：\\iの「]」が見つかりません";
    case TEXT_CODE_MX:
        return u"エラー：\\mxの「]」が見つかりません";
    case TEXT_CODE_MY:
        return u"エラー：\\myの「]」が見つかりません";
    case TEXT_CODE_AX:
        return u"エラー：\\axの「]」が見つかりません";
    case TEXT_CODE_AY:
        return u"エラー：\\ayの「]」が見つかりません";
    case TEXT_CODE_WE:
        return u"エラー：\\wE[の「]」が見つかりません";
    case TEXT_CODE_CE:
        return u"エラー：\\cE[の「]」が見つかりません";
    case TEXT_CODE_CS:
        return u"エラー：\\cS[の「]」が見つかりません";
    case TEXT_CODE_ISIZE:
        return u"エラー：\\isize[の「]」が見つかりません";
    case TEXT_CODE_BX:
        return u"エラー：\\bx[の「]」が見つかりません";
    case TEXT_CODE_F_PLUS:
        return u"エラー：\\f+[の「]」が見つかりません";
    case TEXT_CODE_PIC:
        return u"エラー：\\pic[の「]」が見つかりません";
    default:
        return u"エラー：\\v?の「]」が見つかりません"; // "\v1[" .. "\v9["
    }
}

// The markers of the display codes without argument, by kind.
std::uint8_t PlainMarkerCode(std::int32_t kind) {
    // A result of 0 means "not a plain code" and sends ExpandCode on to the number path, so a new
    // code without a number must be listed here.
    switch (kind) {
    case TEXT_CODE_E:
        return TEXT_MARKER_EDGE_ON;
    case TEXT_CODE_N:
        return TEXT_MARKER_EDGE_OFF;
    case TEXT_CODE_R:
        return TEXT_MARKER_RUBY;
    case TEXT_CODE_GT:
        return TEXT_MARKER_INSTANT_BEGIN;
    case TEXT_CODE_LT:
        return TEXT_MARKER_INSTANT_END;
    case TEXT_CODE_DOT:
        return TEXT_MARKER_SHORT_WAIT;
    case TEXT_CODE_BANG:
        return TEXT_MARKER_PAUSE;
    case TEXT_CODE_CARET:
        return TEXT_MARKER_NO_WAIT_END;
    case TEXT_CODE_ALIGN_L:
        return TEXT_MARKER_ALIGN_L;
    case TEXT_CODE_ALIGN_C:
        return TEXT_MARKER_ALIGN_C;
    case TEXT_CODE_ALIGN_R:
        return TEXT_MARKER_ALIGN_R;
    case TEXT_CODE_IMG:
        return TEXT_MARKER_IMAGE;
    case TEXT_CODE_A_PLUS:
        return TEXT_MARKER_ANTIALIAS_ON;
    case TEXT_CODE_A_MINUS:
        return TEXT_MARKER_ANTIALIAS_OFF;
    case TEXT_CODE_IMGS:
        return TEXT_MARKER_IMAGE_POINT;
    case TEXT_CODE_SH_PLUS:
        return TEXT_MARKER_SHADOW_ON;
    case TEXT_CODE_SH_MINUS:
        return TEXT_MARKER_SHADOW_OFF;
    default:
        return 0;
    }
}

// Id arithmetic on numbers taken from the text wraps at 32 bits, as the ids always have.
std::int32_t WrapId(std::int64_t id) {
    // Callers compute in 64 bits because signed 32-bit overflow is undefined; going through the
    // unsigned type then keeps the low 32 bits. For example 4294967301 becomes 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
}

std::int32_t Clamp64(std::int64_t value, std::int64_t low, std::int64_t high) {
    // The value is limited while still 64 bits wide, so n + 5000 cannot overflow for a huge n.
    // Both bounds must fit 32 bits, and low must not exceed high, or std::clamp is undefined.
    return static_cast<std::int32_t>(std::clamp(value, low, high));
}

// Edits the caller's string through a reference, so that string must outlive the object. The two
// event ids and the map id stay fixed for all passes.
class TextExpander {
public:
    TextExpander(std::string& text, std::int32_t mapEventId, std::int32_t commonEventId, std::int32_t mapId)
        : text_(text), mapEventId_(mapEventId), commonEventId_(commonEventId), mapId_(mapId) {}

    // Number of passes the loop in ExpandTextCodes makes; the loop reads it again after each pass.
    // ExpandDatabaseCode raises it to 2 and nothing raises it further, so a database text that
    // names itself cannot expand forever.
    int PassLimit = 1;

    // pos must come from a scan of the present text, with only codes further right replaced since.
    // In "\v[\v[3]]" the scanner lists positions 0 and 3; the inner code goes first, and if
    // variable 3 holds 5 the outer one then reads "\v[5]".
    void ExpandCode(std::int32_t kind, std::size_t pos) {
        switch (kind) {
        case TEXT_CODE_BACKSLASH:
            // A marker rather than a plain backslash, because the scanner steps over markers: a
            // second pass cannot join the backslash with the text after it into a new code.
            text_.replace(pos, 2, BackslashMarker);
            return;
        case TEXT_CODE_UNMATCHED:
            // Only the backslash is replaced, so "\q" keeps its "q" after the marker.
            text_.replace(pos, 1, BackslashMarker);
            return;
        case TEXT_CODE_NEWLINE:
            text_.erase(pos, 1);
            return;
        case TEXT_CODE_UDB:
            ExpandDatabaseCode(pos, g_UserDatabase, 1000);
            return;
        case TEXT_CODE_CDB:
            ExpandDatabaseCode(pos, g_ChangeableDatabase, 1100);
            return;
        case TEXT_CODE_SDB:
            ExpandDatabaseCode(pos, g_SystemDatabase, 1300);
            return;
        default:
            break;
        }
        // Only the opening is replaced. For ruby and image codes the argument and its "]" stay in
        // the text, with any codes inside them already expanded.
        if (const std::uint8_t code = PlainMarkerCode(kind); code != 0) {
            // "\r[", "\img[" and "\imgS[" keep their argument text for the renderer.
            text_.replace(pos, TextCodeOpening(kind).size(), MakeTextMarker(code, 0, 0, false));
            return;
        }
        // A code with a number: the number starts right after the "[".
        const std::size_t opening = TextCodeOpening(kind).size();
        // The view runs on to the end of the text, so the number has to end by itself at the "]"
        // or another character that is no digit.
        const std::int32_t n = DecimalTextToInt(std::string_view(text_).substr(pos + opening));
        std::size_t end = FindClosing(pos);
        if (end == kNotFound) {
            // Only the backslash and the first letter are replaced; the rest stays as text.
            ReportWithLocation(MissingBracketMessage(kind));
            // With variable 5 holding 42, an unclosed "\v[5" becomes "42[5": the number was still
            // read, and two characters are replaced.
            end = pos + 1;
        }
        const std::string replacement = NumberCodeText(kind, n);
        // end is the position of the last character replaced, hence the + 1.
        text_.replace(pos, end - pos + 1, replacement);
    }

private:
    // The same string that ExpandTextCodes scans again for the second pass.
    std::string& text_;
    std::int32_t mapEventId_;
    std::int32_t commonEventId_;
    std::int32_t mapId_;

    // The first "]" at or after pos; markers made by this expansion are stepped over, so that
    // an argument byte that looks like "]" is never taken for one.
    std::size_t FindClosing(std::size_t pos) const {
        // The search is not limited to a line or to the code itself: a code without its own "]"
        // takes the next one in the text, and everything up to it is replaced.
        const int found = FindInMarkedText(text_, "]", static_cast<int>(pos));
        return found < 0 ? kNotFound : static_cast<std::size_t>(found);
    }

    static std::string IntText(std::int32_t value) { return std::to_string(value); }

    // Gives the replacement for a code with a number: value kinds and pictures are read here, the
    // rest go to DisplayMarker. Codes within a returned string are not expanded in the current
    // pass, since its positions are already listed.
    std::string NumberCodeText(std::int32_t kind, std::int32_t n) {
        Game_VariableStore& store = g_VariableStore;
        const std::int64_t n64 = n;
        if (kind >= TEXT_CODE_V1_TO_V9 && kind <= TEXT_CODE_V1_TO_V9 + 8) {
            // "\v3[7]" has kind 13, which gives group 3 and the id VarIdNormal.First + 3 *
            // IntGroupSpan + 7. Plain "\v[7]" is the same sum with group 0.
            const std::int64_t group = kind - TEXT_CODE_V1_TO_V9 + 1;
            return IntText(store.ReadVariableInt(WrapId(VarIdNormal.First + group * IntGroupSpan + n64)));
        }
        switch (kind) {
        case TEXT_CODE_V:
            return IntText(store.ReadVariableInt(WrapId(VarIdNormal.First + n64)));
        case TEXT_CODE_S:
            return store.ReadVariableString(WrapId(VarIdString.First + n64));
        case TEXT_CODE_SELF:
            // The id is built from event and slot alone, so the map is handed over separately and
            // must be set before the read.
            store.MapOverride = mapId_;
            return IntText(store.ReadVariableInt(
                WrapId(VarIdMapEventSelf.First + std::int64_t{MapEventSelfSlotCount} * mapEventId_ + n64)));
        case TEXT_CODE_CSELF: {
            const std::int32_t id =
                WrapId(VarIdCommonSelf.First + std::int64_t{CommonSelfSlotCount} * commonEventId_ + n64);
            // The slot number n decides between string and number, not the full id, which also
            // contains the common event's offset.
            if (IsCommonSelfStringSlot(n)) return store.ReadVariableString(id);
            return IntText(store.ReadVariableInt(id));
        }
        case TEXT_CODE_SYS:
            return IntText(store.ReadVariableInt(WrapId(VarIdSystem.First + n64)));
        case TEXT_CODE_SYSS:
            return store.ReadVariableString(WrapId(VarIdSystemString.First + n64));
        case TEXT_CODE_PIC:
            return GetPictureSourceText(n);
        default:
            return DisplayMarker(kind, n64);
        }
    }

    // The marker of a display code with a number, its argument held in the code's range.
    static std::string DisplayMarker(std::int32_t kind, std::int64_t n) {
        switch (kind) {
        case TEXT_CODE_C:
            // The message is only for values that are too large; a negative colour becomes 0
            // silently. After the message the marker is still made, with 9999.
            if (n > 9999)
                ReportTextCode(u"エラー：\\cの[]内は9999以下までしか受け付けません",
                               FormatText(TranslateUiText(u"指定色 > %d"), static_cast<int>(n)),
                               FormatDataEventLocation());
            return MakeTextMarker(TEXT_MARKER_COLOUR, 3, Clamp64(n, 0, 9999), true);
        case TEXT_CODE_FONT:
            if (n < 0 || n > 3)
                ReportTextCode(u"エラー：\\fontの[ ]内の値が0～3の範囲を超えています", "", "");
            return MakeTextMarker(TEXT_MARKER_FONT_SLOT, 1, static_cast<std::int32_t>(n), true);
        case TEXT_CODE_F:
            return MakeTextMarker(TEXT_MARKER_FONT_SIZE, 2, Clamp64(n, 2, 999), true);
        case TEXT_CODE_M:
            // The inner max keeps the upper bound at 1 or more, as std::clamp needs even while the
            // screen width is 0.
            return MakeTextMarker(TEXT_MARKER_LINE_HEIGHT, 2, Clamp64(n, 1, std::max(1, g_ScreenWidth)),
                                  true);
        case TEXT_CODE_MINUS: {
            // The message appears in test play only, but the value is limited either way.
            if ((n < -100 || n > 100) && g_TestPlay)
                ReportTextCode(u"エラー：\\-の数値が-100～100の範囲を超えています",
                               IntText(static_cast<std::int32_t>(n)), FormatDataEventLocation());
            // One plain byte, n + 120 (20 to 220).
            std::string marker = MakeTextMarker(TEXT_MARKER_LETTER_SPACING, 0, 0, false);
            // The marker was made without arguments, so its size byte must be set by hand to count
            // the byte appended next: size, code and one argument make 3. A wrong size would make
            // readers step to the wrong place. "\-[-5]" ends in the byte 115.
            marker[1] = 3;
            marker += static_cast<char>(Clamp64(n, -100, 100) + 120);
            return marker;
        }
        case TEXT_CODE_SP:
            // Zero and negative speeds share the value 65535, which no positive speed can give
            // because those stop at 60000.
            return MakeTextMarker(TEXT_MARKER_SPEED, 3, n <= 0 ? 65535 : Clamp64(n, 1, 60000), true);
        case TEXT_CODE_SPACE:
            // The offset of 1000 keeps the argument from going negative: spacing from -1000 to
            // 1000 is stored as 0 to 2000.
            return MakeTextMarker(TEXT_MARKER_LINE_SPACING, 2, Clamp64(n + 1000, 0, 2000), false);
        case TEXT_CODE_I:
            return MakeTextMarker(TEXT_MARKER_ICON, 3, Clamp64(n, 0, 9999), false);
        case TEXT_CODE_IS:
            return MakeTextMarker(TEXT_MARKER_ICON_POINT, 3, Clamp64(n, 0, 9999), false);
        case TEXT_CODE_MX:
            // Signed distances are stored with 5000 added, here and in the position and
            // size-change codes below. "\mx[-20]" is stored as 4980, and anything beyond -5000 to
            // 5000 is held at the limit.
            return MakeTextMarker(TEXT_MARKER_MOVE_X, 2, Clamp64(n + 5000, 0, 10000), true);
        case TEXT_CODE_MY:
            return MakeTextMarker(TEXT_MARKER_MOVE_Y, 2, Clamp64(n + 5000, 0, 10000), true);
        case TEXT_CODE_AX:
            return MakeTextMarker(TEXT_MARKER_PEN_X, 2, Clamp64(n + 5000, 0, 10000), true);
        case TEXT_CODE_AY:
            return MakeTextMarker(TEXT_MARKER_PEN_Y, 2, Clamp64(n + 5000, 0, 10000), true);
        case TEXT_CODE_BX:
            return MakeTextMarker(TEXT_MARKER_LINE_START_X, 2, Clamp64(n + 5000, 0, 10000), true);
        case TEXT_CODE_F_PLUS:
            return MakeTextMarker(TEXT_MARKER_FONT_SIZE_DELTA, 2, Clamp64(n + 5000, 0, 10000), true);
        case TEXT_CODE_CE:
            // Stored one higher so that -1 fits: "\cE[-1]" gives 0 and "\cE[0]" gives 1. The
            // shadow colour works the same way.
            return MakeTextMarker(TEXT_MARKER_EDGE_COLOUR, 3, Clamp64(n, -1, 9999) + 1, false);
        case TEXT_CODE_CS:
            return MakeTextMarker(TEXT_MARKER_SHADOW_COLOUR, 3, Clamp64(n, -1, 9999) + 1, false);
        case TEXT_CODE_WE:
            return MakeTextMarker(TEXT_MARKER_EDGE_WIDTH, 2, Clamp64(n, 1, 5), true);
        case TEXT_CODE_ISIZE:
            return MakeTextMarker(TEXT_MARKER_ICON_SIZE, 3, Clamp64(n, 0, 999), false);
        default:
            // No kind the scanner reports gets here. A new numbered kind without a case would
            // vanish from the text, as its replacement is empty.
            return {};
        }
    }

    // "\udb[t]", "\udb[t:d]", "\udb[t:d:i]" and the same for the other two databases: a type name,
    // a data name or a cell. The separators are looked for only inside the code's own brackets.
    void ExpandDatabaseCode(std::size_t pos, const Game_Database& database, std::int64_t base) {
        // One size serves all three databases because their openings are equally long.
        const std::size_t opening = TextCodeOpening(TEXT_CODE_UDB).size();
        const std::size_t close = FindClosing(pos + opening);
        if (close == kNotFound) {
            ReportWithLocation(u"エラー：\\?dbの「]」が見つかりません");
            // Unlike an unclosed number code, the text is left as it stands.
            return;
        }
        std::size_t separators[2] = {kNotFound, kNotFound};
        std::size_t from = pos + opening;
        for (std::size_t& separator : separators) {
            const int found = FindInMarkedText(text_, ":", static_cast<int>(from));
            if (found < 0 || static_cast<std::size_t>(found) >= close) break;
            separator = static_cast<std::size_t>(found);
            from = separator + 1;
        }
        // Valid only until text_ changes, so all numbers are read before the replace at the end.
        const std::string_view view(text_);
        const std::int32_t type = DecimalTextToInt(view.substr(pos + opening));
        std::string value;
        if (separators[0] == kNotFound) {
            // A type name leaves PassLimit alone, so it does not cause a second pass by itself.
            value = database.GetDbTypeName(type);
        } else if (separators[1] == kNotFound) {
            value = database.GetDbDataName(type, DecimalTextToInt(view.substr(separators[0] + 1)));
            // The second pass covers the whole text, so it also expands codes that came in with
            // variable strings during the first.
            PassLimit = 2;
        } else {
            const std::int64_t data = DecimalTextToInt(view.substr(separators[0] + 1));
            const std::int64_t item = DecimalTextToInt(view.substr(separators[1] + 1));
            const std::int32_t id = WrapId(((base + type) * 10000 + data) * 100 + item);
            value = g_VariableStore.ReadVariableString(id);
            // The cell is tried as a string first; this error text as the result leads to a second
            // read as a number. A number holds no codes, so only the string branch asks for
            // another pass.
            if (value == VariableErrorText) {
                value = IntText(g_VariableStore.ReadVariableInt(id));
            } else {
                PassLimit = 2;
            }
        }
        text_.replace(pos, close - pos + 1, value);
    }
};

// A first line "@n": n goes into system value 0 and the line is removed.
void TakeFirstLineNumber(std::string& text) {
    if (text.empty() || text[0] != '@') return;
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == kNotFound) {
        // A text that is nothing but the "@" line ends up empty, and system value 0 is not
        // written.
        text.clear();
        return;
    }
    std::int32_t number = 0;
    // lineEnd - 1 is the count of characters after the "@". Nine digits, at most 999999999, always
    // fit 32 bits; a longer line is reported and stored as 0. "@12" and a line feed before "Hello"
    // store 12 and leave "Hello".
    if (lineEnd - 1 > 9)
        ReportTextCode(u"＠後に数字だけでなく、文字が入っている可能性があります", "", "");
    else
        number = DecimalTextToInt(std::string_view(text).substr(1, lineEnd - 1));
    g_VariableStore.StoreVariableInt(VarIdSystem.First, number);
    text.erase(0, lineEnd + 1);
}

} // namespace

std::string ExpandTextCodes(std::string text, std::int32_t mapEventId, std::int32_t commonEventId,
                            std::int32_t mapId, bool valueOnly, bool wrap, const char* prefix,
                            const char* suffix, bool firstLineNumber) {
    // Must come before the wrapping, since a prefix would move the "@" away from the start of the
    // text.
    if (firstLineNumber) TakeFirstLineNumber(text);
    if (wrap) text = std::string(prefix ? prefix : "") + text + (suffix ? suffix : "");

    TextExpander expander(text, mapEventId, commonEventId, mapId);
    std::vector<std::int32_t> kinds;
    std::vector<std::int32_t> positions;
    // A second pass runs only when a database name or string was inserted.
    for (int pass = 0; pass < expander.PassLimit; ++pass) {
        // The scanner appends, and positions of the first pass no longer fit the changed text, so
        // both lists start empty in each pass.
        kinds.clear();
        positions.clear();
        TokenizeTextCodes(text, kinds, positions, valueOnly);
        // From the last code to the first, so that a replacement never moves a code still to come.
        for (std::size_t i = kinds.size(); i-- > 0;)
            expander.ExpandCode(kinds[i], static_cast<std::size_t>(positions[i]));
    }
    return text;
}
