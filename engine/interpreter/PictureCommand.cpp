// Event command 150: shows, moves and erases numbered pictures and drops their delayed
// operations, for one number or a range. The flags word (element 1) packs the operation, show
// kind, blend, anchor, relative flag, zoom mode and the range, map-fixed, corner and tiled bits.
//
// Operands a short command does not hold read as neutral values (a show: divisions 1, pattern
// 1, opacity 255, zoom 100, the rest 0; a move: every value kept, position 0), never past the list.

#include "interpreter/CommandDispatch.h"

#include "core/ErrorReports.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "interpreter/EventLocation.h"
#include "presentation/Pictures.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"

#include <algorithm>

namespace {

// The command's decoded flags word.
struct PictureFlags {
    std::int32_t Operation, ShowKind, Blend, Anchor, ZoomMode;
    bool Relative, Range, MapFixed, Corners, Tiled;
    explicit PictureFlags(std::int32_t flags)
        : Operation(flags & 15), ShowKind((flags >> 4) & 15), Blend((flags >> 8) & 15),
          Anchor((flags >> 12) & 15), ZoomMode((flags >> 20) & 15), Relative(((flags >> 16) & 15) == 1),
          Range((flags >> 24) & 1), MapFixed((flags >> 25) & 1), Corners((flags >> 26) & 1),
          Tiled((flags >> 27) & 1) {}
};

// The PictureWatch lines of the command for the watched numbers of the range.
void WritePictureWatchLines(std::int32_t operation, std::int32_t delay, std::int32_t first,
                            std::int32_t last) {
    if (g_DebugWindowOpen < 1 || g_PictureWatchList.empty()) return;
    std::string label;
    switch (operation) {
    case 0:
        label = TranslateUiText(u"New");
        break;
    case 1:
        label = TranslateUiText(u"Move");
        break;
    case 2:
        label = TranslateUiText(u"Delete");
        break;
    case 3:
        label = TranslateUiText(u"Delay Reset");
        break;
    default:
        break;
    }
    if (operation <= 2 && delay >= 1)
        label += std::string("(") + TranslateUiText(u"D") + std::to_string(delay) + ")";
    for (auto it = g_PictureWatchList.lower_bound(first); it != g_PictureWatchList.end() && *it <= last;
         ++it) {
        AppendDebugTextLine(FormatText(TranslateUiText(u"# PictureWatch=> %d <%s>"), *it, label.c_str()) +
                            "\r\n    " + DebugLocationSuffix());
        g_DebugWindowDirty = 1;
    }
}

} // namespace

bool RunPictureCommand(Game_EventRunner& runner) {
    const std::size_t count = runner.CurrentCommand != nullptr ? runner.CurrentCommand->Ints.size() : 0;
    // Element k read through its variable, or the neutral value when the command is shorter.
    auto read = [&](std::size_t k, std::int32_t neutral) {
        return k < count ? ReadIntArgument(runner, CommandInt(runner, k)) : neutral;
    };
    const PictureFlags f(CommandInt(runner, 1));
    const bool move = f.Operation == 1;
    // Keep values stand in for what a short move does not give.
    auto value = [&](std::size_t k, std::int32_t showNeutral) {
        return read(k, move ? PictureKeepValue : showNeutral);
    };

    // Colour, delay and zoom.
    std::int32_t colour = PictureNeutralColour, delay = 0, zoomX = 100, zoomY = 100;
    if (f.Operation == 0 || f.Operation == 1) {
        if (count > 13) {
            const std::int32_t raw = CommandInt(runner, 13);
            if (raw & 0x2000000) {
                auto channel = [&](std::size_t k) { return std::clamp(read(k, 100), 0, 200); };
                colour = channel(16) * 65536 + channel(17) * 256 + channel(18);
            } else {
                colour = raw;
            }
        }
        if (count > 14) delay = read(14, 0);
        const std::int32_t zoom = value(10, 100);
        switch (f.ZoomMode) {
        case 0:
            zoomX = zoomY = zoom;
            break;
        case 1:
            zoomY = zoom;
            break;
        case 2:
            zoomX = zoom;
            break;
        case 3:
            zoomX = zoom;
            zoomY = value(19, 100);
            break;
        case 4:
            zoomX = zoomY = PictureKeepValue;
            break;
        default:
            break;
        }
    } else if (f.Operation == 2) {
        if (count > 4) delay = read(4, 0);
        colour = PictureKeepColour;
    }
    // The range, in either order.
    std::int32_t first = read(2, 0), last = first;
    if (f.Range) {
        const std::size_t endIndex = f.Operation <= 1 ? 15 : f.Operation == 2 ? 6 : 3;
        if (count > endIndex) {
            const std::int32_t end = read(endIndex, first);
            last = std::max(first, end);
            first = std::min(first, end);
        }
    }
    // The picture watch lines of the debug window.
    WritePictureWatchLines(f.Operation, delay, first, last);

    // The operation itself, with its duration and, for corner shows, the eight corner values.
    const std::int32_t duration = read(3, 0);
    auto corners = [&]() {
        return std::array<std::int32_t, 8>{read(8, 0),  read(9, 0),  read(20, 0), read(21, 0),
                                           read(22, 0), read(23, 0), read(24, 0), read(25, 0)};
    };
    switch (f.Operation) {
    case 0: {
        if (f.ShowKind >= 5) break;
        const std::int32_t blend = f.Blend + (f.Tiled      ? PictureTiledFlag
                                              : f.MapFixed ? PictureMapFixedFlag
                                                           : 0);
        const std::int32_t divisionsX = read(4, 1), divisionsY = read(5, 1);
        const std::int32_t pattern = read(6, 1), opacity = read(7, 255), x = read(8, 0), y = read(9, 0);
        const std::int32_t angle = read(11, 0);
        if (f.ShowKind == 2) {
            ShowStringPictureRange(first, last, ExpandRunnerText(runner, CommandText(runner, 0)), x, y,
                                   pattern, opacity, blend, duration, zoomX, zoomY, angle, f.Anchor, colour,
                                   delay, f.Relative);
            break;
        }
        std::string name;
        if (f.ShowKind == 0 || f.ShowKind == 3) {
            name = CommandText(runner, 0);
        } else if (count > 12) {
            const std::string text = ReadStringArgument(runner, CommandInt(runner, 12));
            name = FileNameOfText(f.ShowKind == 1 ? ToOneLineEscapeText(text) : text);
        }
        const bool window = f.ShowKind >= 3;
        if (f.Corners && !window) {
            ShowPictureCornersRange(first, last, name, divisionsX, divisionsY, corners(), pattern, opacity,
                                    blend, duration, PictureKeepValue, PictureKeepValue, PictureKeepValue,
                                    f.Anchor, colour, delay, f.Relative);
        } else {
            ShowPictureRange(first, last, name, divisionsX, divisionsY, x, y, pattern, opacity, blend,
                             duration, zoomX, zoomY, angle, f.Anchor, colour, delay, f.Relative, window);
        }
        break;
    }
    case 1: {
        const std::int32_t pattern = value(6, 1), opacity = value(7, 255), angle = value(11, 0);
        if (f.Corners) {
            MovePictureCornersRange(first, last, corners(), pattern, opacity, f.Blend, duration,
                                    PictureKeepValue, PictureKeepValue, PictureKeepValue, colour, delay,
                                    f.Relative);
        } else {
            MovePictureRange(first, last, read(8, 0), read(9, 0), pattern, opacity, f.Blend, duration, zoomX,
                             zoomY, angle, colour, delay, f.Relative);
        }
        break;
    }
    case 2:
        ErasePictureRange(first, last, duration, delay, PictureKeepColour);
        break;
    case 3:
        ResetPictureDelayRange(first, last);
        break;
    default:
        break;
    }
    return true;
}
