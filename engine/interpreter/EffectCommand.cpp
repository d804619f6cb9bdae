// Event command 290: effects on a range of pictures, one map character, the screen, or the mask
// screen with the mask use of pictures and characters. Element 1 packs the target (bits 0-3) and
// the effect code (bits 4-11); element 2 is the frame count, 3 and 4 the picture range or the
// character, 5 to 7 the parameters, string 0 a file name. Elements a short command does not
// hold read as 0. The effects themselves run in each target's frame update.

#include "interpreter/CommandDispatch.h"

#include "core/ErrorReports.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "interpreter/EventLocation.h"
#include "presentation/Pictures.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/Characters.h"
#include "world/MapState.h"
#include "world/MaskScreens.h"
#include "world/SystemState.h"

#include <algorithm>
#include <utility>

namespace {

// These are the values of bits 0-3 of element 1. The values 4 to 15 match no case in
// RunEffectCommand, so a command holding one of them does nothing.
enum EffectTarget : std::int32_t {
    TargetPictures = 0,
    TargetCharacter = 1,
    TargetScreen = 2,
    TargetMask = 3
};
// The picture effects of mask use.
constexpr std::int32_t PictureMaskOn = 1001;
constexpr std::int32_t PictureMaskOff = 1002;
// Every picture number.
constexpr std::int32_t AllPicturesFirst = -2147483647;
constexpr std::int32_t AllPicturesLast = 2147483646;
// Character ranges mix these negative ids with map event ids, which count from 0 upward, so one
// range such as -3..5 can cover the first party member, the player, the own event and events 0 to
// 5.
constexpr std::int32_t PlayerTarget = -2;
constexpr std::int32_t OwnEventTarget = -1;
// Party member k has the id -3 - k, so the ids run downward: the first member is -3, the second
// -4.
constexpr std::int32_t FirstMemberTarget = -3;

// Element k read through its variable (0 when the command is shorter).
std::int32_t Argument(Game_EventRunner& runner, std::size_t k) {
    return ReadIntArgument(runner, CommandInt(runner, k));
}

// The lower and the higher of elements 3 and 4.
std::pair<std::int32_t, std::int32_t> ReadRange(Game_EventRunner& runner) {
    // The order in which the command holds the two ends does not matter: 9 and 4 give {4, 9}, so a
    // range is not empty for being written backwards.
    const std::int32_t a = Argument(runner, 3), b = Argument(runner, 4);
    return {std::min(a, b), std::max(a, b)};
}

// The colour of the character tint and pulse: each parameter limited to -100..100, plus 100.
std::int32_t PackCharacterColour(std::int32_t a, std::int32_t b, std::int32_t c) {
    // After the limit a channel lies in 0..200 and fits its own byte, so the three cannot run into
    // each other. For -100, 0 and 250 the channels are 0, 100 and 200, packed as 100 * 256 + 200 =
    // 25800.
    auto channel = [](std::int32_t v) { return std::clamp(v, -100, 100) + 100; };
    return channel(a) * 65536 + channel(b) * 256 + channel(c);
}

// Logs a line for those pictures in first..last that the "PictureWatch:" text of WriteDebugText
// has put on the watch list. Starting at lower_bound makes the cost depend on the watched numbers,
// not on the width of the range.
void WriteEffectWatchLines(std::int32_t first, std::int32_t last) {
    if (g_DebugWindowOpen < 1 || g_PictureWatchList.empty()) return;
    const std::string label = TranslateUiText(u"Effect");
    for (auto it = g_PictureWatchList.lower_bound(first); it != g_PictureWatchList.end() && *it <= last;
         ++it) {
        AppendDebugTextLine(FormatText(TranslateUiText(u"# PictureWatch=> %d <%s>"), *it, label.c_str()) +
                            "\r\n    " + DebugLocationSuffix());
        g_DebugWindowDirty = 1;
    }
}

// Passes the effect code on unchanged. It is at most 255 here, so it cannot meet the mask codes
// 1001 and 1002, which RunMaskEffect sends through the same ApplyPictureEffectRange.
void RunPictureEffect(Game_EventRunner& runner, std::int32_t e) {
    const auto [first, last] = ReadRange(runner);
    const std::int32_t f = Argument(runner, 2);
    // The parameters are read from 7 down to 5, while the other effect functions read 5 first.
    // Keep the order if resolving an argument can change state.
    const std::int32_t c = Argument(runner, 7), b = Argument(runner, 6), a = Argument(runner, 5);
    ApplyPictureEffectRange(first, last, e, a, b, c, f);
    WriteEffectWatchLines(first, last);
}

// Applies one effect to a single character. Element 3 goes to ResolveCharacterTarget as written,
// not through Argument, and when no character is found the command ends before a parameter is
// read.
void RunCharacterEffect(Game_EventRunner& runner, std::int32_t e) {
    Game_Character* character = ResolveCharacterTarget(runner, CommandInt(runner, 3));
    if (character == nullptr) return;
    auto colour = [&]() {
        // Declaring the values one after the other fixes the reading order as 5, 6, 7. Written as
        // arguments of one call, C++ would leave their order open.
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6), c = Argument(runner, 7);
        return PackCharacterColour(a, b, c);
    };
    switch (e) {
    case 0: {
        // Held in a local so that elements 5 to 7 are read before the frame count in element 2.
        // The other cases use a local for the same reason.
        const std::int32_t packed = colour();
        character->SetTimedEffect(packed, Argument(runner, 2));
        break;
    }
    case 1: {
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6), c = Argument(runner, 7);
        character->SetShake(a, b, c, Argument(runner, 2));
        break;
    }
    case 2:
    case 3: {
        const std::int32_t packed = colour();
        // Codes 2 and 3 differ only in the second argument, which is 0 for code 2 and 1 for code
        // 3.
        character->SetColourPulse(packed, e - 2, Argument(runner, 2));
        break;
    }
    case 4: {
        const std::int32_t a = Argument(runner, 5);
        character->SetTween(a, Argument(runner, 2));
        break;
    }
    case 5:
        // Codes 5 to 8 do not read the frame count; the value or movement is handed over at once.
        character->EffectValues[0] = Argument(runner, 5);
        break;
    case 6:
        character->HeightOffset = Argument(runner, 5);
        break;
    case 7: {
        const std::int32_t a = Argument(runner, 5);
        character->MoveByPixels(a, Argument(runner, 6));
        break;
    }
    case 8:
        character->EffectValues[1] = std::clamp(Argument(runner, 5), 0, 1);
        break;
    case 50:
        character->SetGraphicFile(FileNameOfText(ExpandRunnerText(runner, CommandText(runner, 0))));
        break;
    case 51: {
        const std::int32_t a = Argument(runner, 5);
        character->SetOverlayFile(a, FileNameOfText(ExpandRunnerText(runner, CommandText(runner, 0))));
        break;
    }
    default:
        break;
    }
}

void RunScreenEffect(Game_EventRunner& runner, std::int32_t e) {
    switch (e) {
    case 0: {
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6), c = Argument(runner, 7);
        // The third parameter is raised to at least 1, so 0 or a negative number arrives as 1.
        g_CurrentMap.StartViewTween(a, b, std::max(c, 1), Argument(runner, 2));
        break;
    }
    case 10:
        // Code 10 reads no parameters and sends -1, a value the cases below cannot produce.
        g_SystemState.SetScreenEffect(-1, 0, 0, 0, 0);
        break;
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18: {
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6), c = Argument(runner, 7);
        // The code is passed less 10: 11 to 13 become 1 to 3, and 16 to 18 become 6 to 8.
        g_SystemState.SetScreenEffect(e - 10, a, b, c, Argument(runner, 2));
        break;
    }
    default:
        break;
    }
}

// The mask-use flag of every character whose id lies in first..last.
void SetCharacterMaskUse(Game_EventRunner& runner, std::int32_t first, std::int32_t last, std::uint8_t flag) {
    auto inRange = [&](std::int32_t id) { return id >= first && id <= last; };
    // The loop stops at the shorter of the member list and PartyMemberCount. With the range -4..-3
    // it sets members 0 and 1 only.
    for (std::size_t k = 0; k < g_Player.PartyMembers.size() && k < PartyMemberCount; ++k)
        if (inRange(FirstMemberTarget - static_cast<std::int32_t>(k)))
            g_Player.PartyMembers[k].EffectFlag = flag;
    if (inRange(PlayerTarget)) g_Player.EffectFlag = flag;
    // The own event counts only when the runner belongs to a map event of the map now loaded.
    // Without the map check, the same id could pick an unrelated event after a map change.
    if (inRange(OwnEventTarget) && runner.MapEventId != -1 && runner.MapId == g_CurrentMap.MapNumber) {
        if (Game_Event* own = g_CurrentMap.FindEvent(runner.MapEventId)) own->EffectFlag = flag;
    }
    for (Game_Event& event : g_CurrentMap.Events)
        if (event.Id >= 0 && inRange(event.Id)) event.EffectFlag = flag;
}

void RunMaskEffect(Game_EventRunner& runner, std::int32_t e) {
    switch (e) {
    case 0: {
        const std::int32_t f = Argument(runner, 2);
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6), c = Argument(runner, 7);
        // Mask use is switched off for the whole picture range before the mask screens are
        // released.
        ApplyPictureEffectRange(AllPicturesFirst, AllPicturesLast, PictureMaskOff, a, b, c, f);
        g_MaskScreens.ReleaseAll();
        break;
    }
    case 1:
    case 2: {
        const auto [first, last] = ReadRange(runner);
        const std::int32_t f = Argument(runner, 2);
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6), c = Argument(runner, 7);
        ApplyPictureEffectRange(first, last, e == 1 ? PictureMaskOn : PictureMaskOff, a, b, c, f);
        break;
    }
    case 3:
    case 4:
        g_MaskScreens.Fill(e == 3 ? 0 : 1);
        break;
    case 5:
    case 6: {
        const std::int32_t a = Argument(runner, 5), b = Argument(runner, 6);
        const std::string file = FileNameOfText(ExpandTextCodes(CommandText(runner, 0), runner.MapEventId,
                                                                runner.CommonEventId, runner.MapId, true));
        // Codes 5 and 6 become 0 and 1. Element 7 is taken as written rather than read through a
        // variable, and any value but 1 counts as 0.
        g_MaskScreens.DrawMaskImage(a, b, e - 5, CommandInt(runner, 7) == 1 ? 1 : 0, file);
        break;
    }
    case 7:
    case 8: {
        const auto [first, last] = ReadRange(runner);
        SetCharacterMaskUse(runner, first, last, e == 7 ? 1 : 0);
        break;
    }
    case 9:
    case 10:
        g_SystemState.MapMaskFlag = e == 9 ? 1 : 0;
        break;
    default:
        break;
    }
}

} // namespace

bool RunEffectCommand(Game_EventRunner& runner) {
    const std::int32_t flags = CommandInt(runner, 1);
    // For flags 0x321 the target is 1, a character, and the effect code is 0x32 = 50, which sets
    // the graphic file.
    const std::int32_t target = flags & 0xF;
    const std::int32_t e = (flags >> 4) & 0xFF;
    switch (target) {
    case TargetPictures:
        RunPictureEffect(runner, e);
        break;
    case TargetCharacter:
        RunCharacterEffect(runner, e);
        break;
    case TargetScreen:
        RunScreenEffect(runner, e);
        break;
    case TargetMask:
        RunMaskEffect(runner, e);
        break;
    default:
        break;
    }
    // True is returned in every case, also for an unknown target or effect code.
    return true;
}
