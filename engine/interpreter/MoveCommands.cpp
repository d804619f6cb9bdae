// Commands that move characters: the move route (201) and the wait for all routes (202), the
// character position command with map transfers and their transitions (130), and the party
// command (270).

#include "interpreter/CommandDispatch.h"

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "interpreter/EventLocation.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaGraphics.h"

#include <algorithm>

namespace {

// Game data from this version on resolves route arguments when the command runs.
constexpr int RouteArgumentsResolvedVersion = 230;
// Bit of a route's sixth settings byte: when set, the runner waits for the moved character.
constexpr std::uint8_t RouteWaitBit = 0x04;
// Character position command: element 1 as stored.
constexpr std::int32_t PositionPlayer = -1;
// Compared with the stored element, before any variable is read. A -2 that comes out of a variable
// takes another path and starts a transfer.
constexpr std::int32_t PositionThisEvent = -2;
// Takes map, x and y from one row of the position list; element 2 is then the row number, not an
// x.
constexpr std::int32_t PositionFromList = -10001;
// A target read from a variable at or below this value makes the command do nothing.
constexpr std::int32_t PositionNone = -1000;
// System database type of the position list (item 0 map, 1 x, 2 y in tiles).
constexpr std::int32_t PositionListDbType = 7;

} // namespace

// ---- Move routes ----

PageMoveRoute ResolveRouteArguments(Game_EventRunner& runner, const PageMoveRoute& route) {
    // The arguments are read as if the moved character were the running event, so that references
    // relative to the current event point at it. The runner's own id must be back in place before
    // returning, or the commands after this one would work on the wrong event. A target that
    // cannot be resolved leaves the id as it is.
    const std::int32_t savedEvent = runner.MapEventId;
    if (const Game_Character* character = ResolveCharacterTarget(runner, CommandInt(runner, 1)))
        runner.MapEventId = character->Id;
    // Works on a copy: the stored route keeps its unresolved arguments and is read afresh on the
    // next run.
    PageMoveRoute resolved = route;
    for (MoveCommand& command : resolved.Commands) {
        // For these two codes the first argument stays as stored, and reading starts at the second
        // one.
        const bool variableFirst = command.Code == 28 || command.Code == 55;
        for (std::size_t j = variableFirst ? 1 : 0; j < command.Args.size(); ++j)
            command.Args[j] = ReadIntArgument(runner, command.Args[j]);
    }
    runner.MapEventId = savedEvent;
    return resolved;
}

// Hands the command's first route to the target character as its override route. A missing target
// counts as done, so the event goes on without moving anything. A command without a route applies
// the shared empty one.
bool SetCharacterRoute(Game_EventRunner& runner) {
    Game_Character* character = ResolveCharacterTarget(runner, CommandInt(runner, 1));
    if (character == nullptr) return true;
    character->Refresh();
    static const PageMoveRoute emptyRoute;
    const EventCommand* command = runner.CurrentCommand;
    const PageMoveRoute& stored =
        command != nullptr && !command->Routes.empty() ? command->Routes.front() : emptyRoute;
    // The wait target is the stored element, not the resolved character, and is set before the
    // route is applied.
    if (stored.Settings[5] & RouteWaitBit) runner.MoveWaitTarget = CommandInt(runner, 1);
    // Older data hands its arguments over as stored; from version 230 on they are fixed to the
    // values they have at this moment.
    PageMoveRoute route = g_BasicGameInfo.GameDataVersion() >= RouteArgumentsResolvedVersion
                              ? ResolveRouteArguments(runner, stored)
                              : stored;
    character->ApplyOverrideRoute(route);
    // With this setting on, the route takes its first step within this command.
    if (g_SystemState.MoveRoutesWithoutWaiting != 0) character->RunMoveRoute();
    return true;
}

// Just raises the flag and reports the command as done; the waiting itself happens outside this
// function.
bool WaitForAllMoves(Game_EventRunner& runner) {
    runner.AllMovesWaitFlag = true;
    return true;
}

// ---- Character position ----

bool RunCharacterPositionCommand(Game_EventRunner& runner) {
    const EventCommand* command = runner.CurrentCommand;
    // The flags are element 5, so they need six integers. The short form counts as flags 0:
    // coordinates in tiles and no transition.
    const bool longForm = command != nullptr && command->Ints.size() >= 6;
    const std::int32_t flags = longForm ? CommandInt(runner, 5) : 0;
    // 0 means the coordinates are in tiles, 1 that they are already in half tiles.
    const int unit = flags & 1;
    const std::int32_t whom = CommandInt(runner, 1);

    // The target is sorted into two cases: placing a character on this map, or a transfer, which
    // is queued in the run-time state and not carried out here.
    bool transfer = false;
    bool fromList = false;
    bool fromVariable = false;
    std::int32_t target = -1;
    if (whom == PositionFromList) {
        transfer = fromList = true;
    } else if (whom == PositionPlayer) {
        transfer = true;
    } else if (whom == PositionThisEvent) {
        // CharacterByTargetId has its own numbering, in which this event is -1, not -2.
        target = -1;
    } else {
        const std::int32_t value = ReadIntArgument(runner, whom);
        if (value <= PositionNone) return true;
        if (value == -2) {
            // The transfer then stays on the current map, whatever map element 4 names.
            transfer = fromVariable = true;
        } else {
            target = value;
        }
    }

    if (!transfer) {
        Game_Character* character = CharacterByTargetId(runner, target);
        if (character == nullptr) return true;
        // x is read in a statement of its own, which fixes its order before y; two reads within
        // one argument list would have no set order.
        const std::int32_t x = ReadIntArgument(runner, CommandInt(runner, 2));
        character->PlaceAt(x, ReadIntArgument(runner, CommandInt(runner, 3)), unit);
    } else {
        // Tested before any transfer field is written, so a transfer already under way keeps its
        // destination. False reports the command as not done.
        if (g_RuntimeState.TransferPending || g_RuntimeState.TransitionRunning) return false;
        std::int32_t map = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        if (fromList) {
            const std::int32_t n = ReadIntArgument(runner, CommandInt(runner, 2));
            // The cells pass through ReadIntArgument, so a list entry may itself be a reference
            // rather than a plain number.
            map = ReadIntArgument(runner, g_SystemDatabase.ReadDbInt(PositionListDbType, n, 0));
            // The list holds tiles and the transfer wants half tiles: tile 7 becomes 14. The
            // product is formed in 64 bits, because doubling a large value would overflow a 32-bit
            // int.
            x = static_cast<std::int32_t>(
                2LL * ReadIntArgument(runner, g_SystemDatabase.ReadDbInt(PositionListDbType, n, 1)));
            y = static_cast<std::int32_t>(
                2LL * ReadIntArgument(runner, g_SystemDatabase.ReadDbInt(PositionListDbType, n, 2)));
        } else {
            // A missing fifth element counts as -1, which means the current map.
            const std::int32_t storedMap =
                command != nullptr && command->Ints.size() > 4 ? CommandInt(runner, 4) : -1;
            map =
                storedMap == -1 || fromVariable ? g_CurrentMap.MapNumber : ReadIntArgument(runner, storedMap);
            // Tiles are doubled (unit 0, factor 2) and half tiles kept (unit 1, factor 1), so both
            // end up in half tiles.
            x = static_cast<std::int32_t>(std::int64_t{ReadIntArgument(runner, CommandInt(runner, 2))} *
                                          (2 - unit));
            y = static_cast<std::int32_t>(std::int64_t{ReadIntArgument(runner, CommandInt(runner, 3))} *
                                          (2 - unit));
        }
        g_RuntimeState.TransferPending = 1;
        g_RuntimeState.TransferMap = map;
        g_RuntimeState.TransferX = x;
        g_RuntimeState.TransferY = y;
        // The player keeps the direction faced when the command runs, not the one faced when the
        // transfer takes place.
        g_RuntimeState.TransferDirection = g_Player.Direction;
        runner.WaitFrames = 1;
    }

    // Applies to placing and to transfers alike, though an early return above skips it. Flags
    // 0x21, for example, give half tiles (bit 0) and transition 2.
    if (longForm) {
        const std::int32_t transition = (flags >> 4) & 15;
        // The hold is set even when PrepareTransition then declines and no transition starts.
        if (transition == 2) g_RuntimeState.TransferHold = 1;
        if ((transition == 1 || transition == 2) && g_RuntimeState.PrepareTransition())
            g_RuntimeState.StartTransition();
    }
    return true;
}

// ---- Party ----

namespace {

// Places 1 to 6: the player, then the party members (null past the party).
Game_Character* PartyPlace(int place) {
    // The player is not in PartyMembers, so member index = place - 2: place 2 is member 0. For
    // places below 2 the cast wraps to a huge index, which the test on place keeps from being
    // used. The pointer holds until the member list changes size.
    if (place == 1) return &g_Player;
    const std::size_t member = static_cast<std::size_t>(place - 2);
    return place >= 2 && member < g_Player.PartyMembers.size() ? &g_Player.PartyMembers[member] : nullptr;
}

// A place past the party reads as an empty name, just like a place without a graphic, so the loops
// below need no test of their own.
std::string PlaceGraphic(int place) {
    const Game_Character* character = PartyPlace(place);
    return character != nullptr ? character->GraphicFile : std::string();
}

// Writing to a place past the party does nothing.
void SetPlaceGraphic(int place, const std::string& name) {
    if (Game_Character* character = PartyPlace(place)) character->SetGraphicFile(name);
}

// Bit 0x100 takes the name from element 3 instead of the command's text. If element 3 cannot be
// read as a string, its integer value is tried as the reference to one.
std::string PartyCommandName(Game_EventRunner& runner) {
    std::string name;
    if (CommandInt(runner, 1) & 0x100) {
        name = ReadStringArgument(runner, CommandInt(runner, 3));
        if (name == VariableErrorText)
            name = ReadStringArgument(runner, ReadIntArgument(runner, CommandInt(runner, 3)));
    } else {
        name = CommandText(runner, 0);
    }
    return FileNameOfText(name);
}

} // namespace

bool RunPartyCommand(Game_EventRunner& runner) {
    // Brings the members' shadow in line with the player's on every run, even when the place is
    // refused further down. An empty byte list first gets the byte that is then written.
    for (Game_Character& member : g_Player.PartyMembers) {
        if (member.InfoBytes.empty()) member.InfoBytes.push_back(0);
        member.InfoBytes[0] = static_cast<std::uint8_t>(g_SystemState.PlayerShadow);
    }
    // Low nibble: action; next nibble: the further choice for action 4. For example, 0x34 is
    // action 4 with choice 3.
    const std::int32_t flags = CommandInt(runner, 1);
    const int action = flags & 15;
    const int further = (flags >> 4) & 15;
    int place = 0;
    // Actions 0 to 2 work on one place and need it in 1 to 6; the others skip the check, and place
    // stays 0.
    if (action <= 2) {
        place = ReadIntArgument(runner, CommandInt(runner, 2));
        if (place <= 0) {
            ReportDataError(1, TranslateUiText(u"キャラ操作エラー：「0」人目以下の値が指定されました"),
                            TranslateUiText(u"この指定は「1」人目以上でなければなりません"),
                            FormatEventLocation());
            return true;
        }
        if (place >= 7) {
            ReportDataError(1, TranslateUiText(u"キャラ操作エラー：「7」人目以上の値が指定されました"),
                            TranslateUiText(u"この指定は「6」人目以下でなければなりません"),
                            FormatEventLocation());
            return true;
        }
    }
    constexpr int places = PartyMemberCount + 1;
    switch (action) {
    case 0:
        SetPlaceGraphic(place, "");
        break;
    case 1: {
        const std::string name = PartyCommandName(runner);
        // Inserts by shifting from the back, so each name is copied on before its place is
        // overwritten. With A, B, C and X inserted at place 2 the result is A, X, B, C. The
        // graphic in the last place drops out.
        for (int p = places; p > place; --p) SetPlaceGraphic(p, PlaceGraphic(p - 1));
        SetPlaceGraphic(place, name);
        break;
    }
    case 2:
        SetPlaceGraphic(place, PartyCommandName(runner));
        break;
    // Clears each place showing this graphic and leaves the gaps open; action 4 with choice 0
    // closes them.
    case 3: {
        const std::string name = PartyCommandName(runner);
        for (int p = 1; p <= places; ++p)
            if (PlaceGraphic(p) == name) SetPlaceGraphic(p, "");
        break;
    }
    case 4:
        switch (further) {
        // Closes gaps while keeping the order: A, empty, B becomes A, B, empty. All names are
        // gathered before the first write, since writing changes what PlaceGraphic returns.
        case 0: {
            std::vector<std::string> present;
            for (int p = 1; p <= places; ++p)
                if (!PlaceGraphic(p).empty()) present.push_back(PlaceGraphic(p));
            for (int p = 1; p <= places; ++p)
                SetPlaceGraphic(p, static_cast<std::size_t>(p - 1) < present.size()
                                       ? present[static_cast<std::size_t>(p - 1)]
                                       : "");
            break;
        }
        case 1:
            for (int p = 1; p <= places; ++p) SetPlaceGraphic(p, "");
            break;
        case 2:
            g_Player.GatherPartyMembers();
            break;
        case 3:
        case 4:
            g_Player.MembersMoveTogether = further == 3 ? 1 : 0;
            g_Player.LatestDirection = 0;
            break;
        case 5:
        case 6:
            for (int p = 1; p <= places; ++p)
                if (Game_Character* character = PartyPlace(p)) character->Opacity = further == 5 ? 0 : 255;
            break;
        case 7:
            // Replaces the saved line-up. Empty places are saved too, so that position k stays
            // place k + 1 for the restore in choice 8.
            g_SystemState.PartyGraphics.clear();
            for (int p = 1; p <= places; ++p) g_SystemState.PartyGraphics.push_back(PlaceGraphic(p));
            break;
        // Places beyond the saved list are cleared, so restoring from an empty list empties the
        // whole party.
        case 8:
            for (int p = 1; p <= places; ++p) {
                const std::size_t k = static_cast<std::size_t>(p - 1);
                SetPlaceGraphic(p,
                                k < g_SystemState.PartyGraphics.size() ? g_SystemState.PartyGraphics[k] : "");
            }
            break;
        case 9:
        case 10:
            g_SystemState.PartyFollow = further == 9 ? 1 : 0;
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return true;
}
