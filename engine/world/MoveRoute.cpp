// The move-route runner: a character's route runs a little per frame; step and turn commands
// end the frame's work, the others run on in the same frame.

#include "world/Characters.h"

#include "core/ErrorReports.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "translation/MessageTranslation.h"
#include "world/MapState.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldSounds.h"

#include <algorithm>

namespace {

// Route options in setting byte 5.
constexpr std::uint8_t RouteRepeat = 0x01;
// With this option a refused step is passed over; without it the same step is tried again on the
// next run.
constexpr std::uint8_t RouteSkipRefused = 0x02;
// Game data above this version also shows a stand pattern at once.
constexpr int StandPatternShownVersion = 305;

constexpr std::int32_t VariableIdFirst = 1000000;
constexpr std::int32_t ThisEventSelfFirst = 1100000;
constexpr std::int32_t ThisEventSelfLast = 1199999;
constexpr std::int32_t CommonSelfFirst = 1600000;
constexpr std::int32_t CommonSelfLast = 1699999;
constexpr std::int32_t ThisEventInfoFirst = 9190000;
constexpr std::int32_t ThisEventInfoLast = 9199999;
constexpr std::int32_t MapSelfBase = 1000000;
constexpr std::int32_t MapEventInfoBase = 9100000;
// System database type of character graphic names.
constexpr std::int32_t CharacterGraphicDbType = 8;

// Step directions of codes 0 to 7 and turn directions of codes 8 to 15.
constexpr int RouteDirections[8] = {2, 4, 6, 8, 1, 3, 7, 9};

void ReportRouteError(const char16_t* message) {
    ReportDataError(1, TranslateUiText(message), "", FormatEventLocation());
}

} // namespace

// The id an argument names after the this-event rewrites; false (reported) for a form the
// character cannot use. alwaysSelf: the self-variable form is rewritten for any character.
static bool RewriteRouteId(const Game_Character& character, std::int32_t& id, bool alwaysSelf) {
    if (id >= ThisEventSelfFirst && id <= ThisEventSelfLast) {
        if (!alwaysSelf && (character.IsPlayer || character.IsPartyMember)) {
            ReportRouteError(u"[動作指定]主人公あるいは仲間に対してはセルフ変数を利用できません。");
            return false;
        }
        // The last digit picks the variable of the event: for character 12, id 1100003 becomes
        // 1000000 + 120 + 3 = 1000123.
        id = Wrap32(MapSelfBase + std::int64_t{character.Id} * 10 + id % 10);
    } else if (id >= ThisEventInfoFirst && id <= ThisEventInfoLast) {
        // Event info takes the same form on its own base: for character 12, id 9190004 becomes
        // 9100124. It is open to the player and party members too.
        id = Wrap32(MapEventInfoBase + std::int64_t{character.Id} * 10 + id % 10);
    } else if (id >= CommonSelfFirst && id <= CommonSelfLast) {
        ReportRouteError(u"[動作指定]ではコモンセルフ変数を利用できません。");
        return false;
    }
    return true;
}

// Gives argument k as a number: a missing argument counts as 0, a value below 1000000 stands for
// itself, and a larger one is read as a variable id. An id that RewriteRouteId refuses gives 0
// after its report.
std::int32_t Game_Character::RouteArgument(const MoveCommand& command, std::size_t k,
                                           bool valueRewrite) const {
    std::int32_t id = k < command.Args.size() ? command.Args[k] : 0;
    if (id < VariableIdFirst) return id;
    if (!RewriteRouteId(*this, id, valueRewrite)) return 0;
    // Reset before the access, so that a value left there by earlier code has no say in this read.
    g_VariableStore.MapOverride = -1;
    return g_VariableStore.ReadVariableInt(id);
}

void Game_Character::RunMoveRoute() {
    // Normally the route waits until the running jump or step is over. With
    // MoveRoutesWithoutWaiting set, neither check runs, so UpdateMovingFlag is not called from
    // here either.
    if (g_SystemState.MoveRoutesWithoutWaiting == 0 && (IsJumping() || UpdateMovingFlag())) return;
    RunRouteLoop(false);
}

// RunRouteCommand takes this and the next three functions when eventRoute is set, and calls the
// move functions directly otherwise.
bool Game_Character::RouteStep(int d) {
    return StepInDirection(d, true);
}
bool Game_Character::RouteRandomStep() {
    return MoveRandom();
}
bool Game_Character::RouteStepTowardPlayer() {
    return MoveTowardPlayer();
}
bool Game_Character::RouteStepForward() {
    return StepForward();
}

// Runs commands from RoutePosition on until a wait, a step, a turn or the end of the route stops
// it. RoutePosition equal to the command count means the end has been reached.
void Game_Character::RunRouteLoop(bool eventRoute) {
    // A position no route can have (damaged data) starts the route again.
    if (RoutePosition < 0) RoutePosition = 0;
    for (;;) {
        const std::size_t count = Route.Commands.size();
        // Tested before each command, so a wait set by code 47 holds back the commands after it in
        // the same run. The loop does not count WaitTime down itself.
        if (WaitTime > 0 || static_cast<std::size_t>(RoutePosition) > count) return;
        if (static_cast<std::size_t>(RoutePosition) == count) {
            if (Route.Settings[5] & RouteRepeat) {
                // The repeat starts on the next call, because the function returns below. Going on
                // here would never end for an empty route, or for one holding nothing but commands
                // that run on.
                RoutePosition = 0;
            } else {
                StopTime = 0;
                // An override route has run out: the saved route and its position come back and
                // carry on from the next call. The flag is cleared so that this happens once.
                if (RouteOverrideActive) {
                    RouteOverrideActive = 0;
                    Route = SavedRoute;
                    RoutePosition = SavedRoutePosition;
                    SavedRoute.Commands.clear();
                }
            }
            return;
        }
        // The command runs from a copy: a command may replace the route (a variable store that
        // refreshes events does not, but the copy keeps the loop safe).
        const MoveCommand command = Route.Commands[static_cast<std::size_t>(RoutePosition)];
        bool stepCommand = false;
        const bool started = RunRouteCommand(command, eventRoute, stepCommand);
        if (stepCommand) {
            const bool skip = (Route.Settings[5] & RouteSkipRefused) != 0;
            // A refused step keeps its position and blocks the commands behind it until it
            // succeeds. A character in the air counts as started, whatever the command returned.
            if (skip || started || IsJumping()) ++RoutePosition;
            return;
        }
        ++RoutePosition;
        // Codes 16 to 21 also lie in this range but have returned above as step commands, which
        // leaves the turns: 8 to 15 and 22 to 27.
        if (command.Code <= 27 && command.Code >= 8) return;
    }
}

// Runs one command. The result tells whether a step started and matters only when stepCommand
// comes back true; the other commands return false even though they did their work.
bool Game_Character::RunRouteCommand(const MoveCommand& command, bool eventRoute, bool& stepCommand) {
    const int code = command.Code;
    auto value = [&](std::size_t k) { return RouteArgument(command, k, false); };
    stepCommand = (code <= 7) || (code >= 16 && code <= 21) || code == 53 || code == 54;
    if (code <= 7)
        return eventRoute ? RouteStep(RouteDirections[code]) : StepInDirection(RouteDirections[code], true);
    if (code <= 15) {
        TurnInDirection(RouteDirections[code - 8]);
        return false;
    }
    switch (code) {
    case 16:
        return eventRoute ? RouteRandomStep() : MoveRandom();
    case 17:
        return eventRoute ? RouteStepTowardPlayer() : MoveTowardPlayer();
    case 18:
        return MoveAwayFromPlayer();
    case 19:
        return eventRoute ? RouteStepForward() : StepForward();
    case 20:
        return StepBackward();
    case 21: {
        // The first argument is read on its own line because C++ does not fix the order in which
        // call arguments are evaluated; reads and error reports thus come in x, y order.
        const std::int32_t dx = value(0);
        return Jump(dx, value(1));
    }
    case 22:
        TurnClockwise();
        return false;
    case 23:
        TurnCounterClockwise();
        return false;
    case 24:
        TurnRandomSide();
        return false;
    case 25:
        TurnRandom();
        return false;
    case 26:
        TurnTowardPlayer();
        return false;
    case 27:
        TurnAwayFromPlayer();
        return false;
    case 28:
    case 55: {
        std::int32_t target = command.Args.empty() ? 0 : command.Args[0];
        // The target is rewritten with alwaysSelf false and the operand with true, so the player
        // or a party member may read the self-variable form but not store to it.
        const bool targetUsable = RewriteRouteId(*this, target, false);
        // Read even when the target is refused, so a bad operand is reported as well.
        const std::int32_t operand = RouteArgument(command, 1, true);
        if (targetUsable) {
            g_VariableStore.MapOverride = -1;
            std::int32_t result = operand;
            // Code 28 stores the operand, code 55 adds it: a target holding 7 with operand 5
            // becomes 12. The sum is made in 64 bits and then wrapped, which avoids signed
            // overflow.
            if (code == 55) result = Wrap32(std::int64_t{g_VariableStore.ReadVariableInt(target)} + operand);
            g_VariableStore.MapOverride = -1;
            g_VariableStore.StoreVariableInt(target, result);
        }
        // Requested after a refused target too, when nothing was stored.
        g_CurrentMap.RefreshRequested = 1;
        return false;
    }
    case 29:
        MoveSpeed = static_cast<std::int16_t>(value(0));
        return false;
    case 30:
        MoveFrequency = static_cast<std::int16_t>(value(0));
        return false;
    case 31:
        AnimationSpeed = static_cast<std::int16_t>(value(0));
        return false;
    case 32:
    case 33:
        // In the paired codes from here to 41 the lower code switches the property on and the
        // higher one switches it off.
        SteppingAnimation = code == 32 ? 1 : 0;
        return false;
    case 34:
    case 35:
        WalkingAnimation = code == 34 ? 1 : 0;
        return false;
    case 36:
    case 37:
        DirectionFix = code == 36 ? 1 : 0;
        return false;
    case 38:
    case 39:
        Through = code == 38 ? 1 : 0;
        return false;
    case 40:
    case 41:
        AlwaysOnTop = code == 40 ? 1 : 0;
        return false;
    case 44:
        SetGraphicFile(g_SystemDatabase.ReadDbString(CharacterGraphicDbType, value(0), 0));
        return false;
    case 45:
        Opacity = static_cast<std::int16_t>(std::clamp(value(0), 0, 255));
        return false;
    case 46:
        PlayWorldSoundById(2, value(0), 0, 0, -1);
        return false;
    case 47:
        WaitTime = value(0);
        return false;
    case 48:
    case 49:
        StepSize = code == 48 ? 1 : 2;
        return false;
    case 50:
    case 51:
    case 52:
    case 56:
    case 57: {
        // Codes 50, 51 and 52 give patterns 0, 1 and 2; codes 56 and 57 carry on with 3 and 4, as
        // 53 to 55 are other commands.
        const std::int16_t stand = static_cast<std::int16_t>(code <= 52 ? code - 50 : code - 53);
        StandPattern = stand;
        if (g_BasicGameInfo.GameDataVersion() > StandPatternShownVersion) Pattern = stand;
        return false;
    }
    case 53:
        return MoveTowardCharacter(value(0));
    case 54: {
        const std::int32_t x = value(0);
        return MoveTowardPoint(x, value(1));
    }
    case 58:
        HeightOffset = value(0);
        return false;
    default:
        // An unknown code does nothing, and the route runs on to the next command in the same
        // frame.
        return false;
    }
}
