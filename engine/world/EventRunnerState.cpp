// The event runners' record and lifetime: deep copies and moves, and the reset and start that the
// world's events and the interpreter share, with the closing of a runner's string key input. What
// points into a runner from the interpreter (a download's wait, the runner being dispatched) is
// told through the interpreter's seams declared in the header.

#include "world/EventRunnerState.h"

#include "data/CommonEventData.h"
#include "world/MapState.h"
#include "world/RuntimeState.h"

#include "VaTextInput.h"

#include <algorithm>
#include <utility>

// Holds one running command list per runner and keeps its internal pointers valid when runners are
// copied, moved, nested or restarted. Copies and moves transfer the plain fields first, then
// repair the list pointer, current command and parent links. Starting goes through a clear, so
// nothing cleared there leaks from the previous list, while resetting also closes string input and
// rebuilds the auto-start numbers. The string input handle has one owner at a time, and its state
// is mirrored in two globals shared by all runners.
Game_EventRunner g_MainEventRunner;
std::int32_t g_CommandStepCount = 0;
std::int32_t g_StringInputActive = 0;
std::int32_t g_KeyInputState = 0;

// ---- Game_EventRunner ----

Game_EventRunner::Game_EventRunner() = default;

// Leaves out Children, Parent, OwnListCopy and AutoStartCandidates, which each caller handles
// itself. Afterwards CommandList may still point into the other runner's OwnListCopy and both hold
// the same input handle, so callers must run Relink and zero one handle.
void Game_EventRunner::CopyFields(const Game_EventRunner& other) {
    MainChainFlag = other.MainChainFlag;
    CallDepth = other.CallDepth;
    Line = other.Line;
    WindowWaitFlag = other.WindowWaitFlag;
    AllMovesWaitFlag = other.AllMovesWaitFlag;
    KeyWaitFlag = other.KeyWaitFlag;
    MapId = other.MapId;
    MapEventId = other.MapEventId;
    CommonEventId = other.CommonEventId;
    WaitFrames = other.WaitFrames;
    std::copy(std::begin(other.BranchStates), std::end(other.BranchStates), std::begin(BranchStates));
    CommandList = other.CommandList;
    Labels = other.Labels;
    CalledCommonEvent = other.CalledCommonEvent;
    LoopStack = other.LoopStack;
    LastKeyCode = other.LastKeyCode;
    LastPadCode = other.LastPadCode;
    StringInputHandle = other.StringInputHandle;
    StringInputTarget = other.StringInputTarget;
    StringInputText = other.StringInputText;
    StringInputCancelBlocked = other.StringInputCancelBlocked;
    KeyCodeToTest = other.KeyCodeToTest;
    DownloadWait = other.DownloadWait;
    MoveWaitTarget = other.MoveWaitTarget;
    ParallelFlag = other.ParallelFlag;
    CurrentCommand = other.CurrentCommand;
    PendingResultTarget = other.PendingResultTarget;
    PendingResultSource = other.PendingResultSource;
    ScrollWaitFlag = other.ScrollWaitFlag;
}

Game_EventRunner::Game_EventRunner(const Game_EventRunner& other)
    : Children(other.Children), Parent(other.Parent), OwnListCopy(other.OwnListCopy),
      AutoStartCandidates(other.AutoStartCandidates) {
    CopyFields(other);
    Relink(other);
    // The string input stays with the runner that opened it.
    StringInputHandle = 0;
}

// Being noexcept lets a growing vector of runners move its elements. With copies instead, the new
// elements would have handle 0 and destroying the old ones would close an open string input.
Game_EventRunner::Game_EventRunner(Game_EventRunner&& other) noexcept
    : Children(std::move(other.Children)), Parent(other.Parent), OwnListCopy(std::move(other.OwnListCopy)),
      AutoStartCandidates(std::move(other.AutoStartCandidates)) {
    CopyFields(other);
    Relink(other);
    // Must follow Relink, which compares the source's list pointer with its OwnListCopy. It also
    // leaves the source idle.
    other.CommandList = nullptr;
    other.StringInputHandle = 0;
    FollowMovedEventRunner(other, *this);
    HandOverRunnerWaiters(&other, this);
}

Game_EventRunner& Game_EventRunner::operator=(const Game_EventRunner& other) {
    if (this != &other) {
        // The full copy exists before this runner changes, so a failed allocation leaves it
        // untouched.
        Game_EventRunner copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Game_EventRunner& Game_EventRunner::operator=(Game_EventRunner&& other) noexcept {
    if (this != &other) {
        // Has to precede CopyFields, which overwrites the handle and would leave this runner's own
        // input open with no owner.
        DropStringInput(*this);
        CopyFields(other);
        other.StringInputHandle = 0;
        Children = std::move(other.Children);
        // A runner keeps its own place in its holder: the parent link stays.
        OwnListCopy = std::move(other.OwnListCopy);
        AutoStartCandidates = std::move(other.AutoStartCandidates);
        Relink(other);
        other.CommandList = nullptr;
        FollowMovedEventRunner(other, *this);
        // Waiters of the replaced run are detached first; in the opposite order, those just taken
        // over from the source would be dropped too.
        HandOverRunnerWaiters(this, nullptr);
        HandOverRunnerWaiters(&other, this);
    }
    return *this;
}

Game_EventRunner::~Game_EventRunner() {
    // Reports no longer name it, and a download that would release its wait no longer does.
    ForgetEventRunner(*this);
    // A message or choice window no longer releases it.
    HandOverRunnerWaiters(this, nullptr);
    DropStringInput(*this);
}

Game_EventRunner& Game_EventRunner::AddChild() {
    // May reallocate, so references to earlier children, including ones this method returned,
    // become invalid.
    Children.emplace_back();
    Game_EventRunner& child = Children.back();
    child.MainChainFlag = MainChainFlag;
    child.ParallelFlag = ParallelFlag;
    child.CallDepth = CallDepth + 1;
    // The vector may have moved the earlier children.
    for (auto& each : Children) each.Parent = this;
    return child;
}

const EventCommand* Game_EventRunner::CommandAt(std::int32_t line) const {
    if (CommandList == nullptr || line < 0 || static_cast<std::size_t>(line) >= CommandList->size())
        return nullptr;
    return &(*CommandList)[static_cast<std::size_t>(line)];
}

void Game_EventRunner::Relink(const Game_EventRunner& source) {
    if (source.CommandList == &source.OwnListCopy) CommandList = &OwnListCopy;
    // The current command follows the list it belongs to.
    if (CommandList != source.CommandList && source.CurrentCommand != nullptr &&
        source.CommandList != nullptr && !source.CommandList->empty()) {
        // Carries the position over as an index: a current command at index 3 of the source's list
        // becomes index 3 of the copy. After a move the source's list is empty, so this is
        // skipped; the copied pointer stays right because the moved vector kept its buffer.
        const EventCommand* first = source.CommandList->data();
        const std::ptrdiff_t at = source.CurrentCommand - first;
        CurrentCommand = (at >= 0 && static_cast<std::size_t>(at) < CommandList->size())
                             ? CommandList->data() + at
                             : nullptr;
    }
    for (auto& child : Children) child.Parent = this;
}

// ---- Life cycle ----

bool IsRunnerActive(const Game_EventRunner& runner) {
    return runner.CommandList != nullptr;
}

void DropStringInput(Game_EventRunner& runner) {
    // A runner without an open input must leave the globals alone, as they may describe another
    // runner's input.
    if (runner.StringInputHandle == 0) return;
    VaVor::DeleteKeyInputHandle(runner.StringInputHandle);
    runner.StringInputHandle = 0;
    runner.StringInputCancelBlocked = 0;
    g_StringInputActive = 0;
    g_KeyInputState = -1;
}

// Leaves OwnListCopy intact, because StartEventRunnerOnCopy fills it before the clear runs. Call
// depth, the chain flags, the line and the string input also stay as they are.
void ClearEventRunner(Game_EventRunner& runner) {
    runner.MapId = 0;
    runner.MapEventId = -1;
    runner.CommonEventId = -1;
    runner.WindowWaitFlag = false;
    runner.AllMovesWaitFlag = false;
    runner.KeyWaitFlag = false;
    runner.WaitFrames = 0;
    runner.CommandList = nullptr;
    runner.Labels.reset();
    runner.CurrentCommand = nullptr;
    // Destroys the called runners, and each one's destructor closes its own string input.
    runner.Children.clear();
    std::fill(runner.BranchStates, runner.BranchStates + RunnerBranchResetCount, 0);
    runner.LoopStack.clear();
    runner.LastKeyCode = 0;
    runner.LastPadCode = 0;
    runner.CalledCommonEvent = 0;
    runner.PendingResultTarget = 0;
    runner.PendingResultSource = 0;
}

void ResetEventRunner(Game_EventRunner& runner, int mainChainFlag) {
    DropStringInput(runner);
    runner.CallDepth = 0;
    runner.MainChainFlag = mainChainFlag != 0;
    if (runner.MainChainFlag) {
        runner.AutoStartCandidates.clear();
        for (std::size_t i = 0; i < g_CommonEvents.size(); ++i) {
            // Only the low four bits take part, so a Trigger of 0x12 is compared as 2.
            if ((g_CommonEvents[i].Trigger & 0x0F) == static_cast<int>(CommonEventTrigger::AutoStart))
                runner.AutoStartCandidates.push_back(static_cast<std::int32_t>(i));
        }
    }
    ClearEventRunner(runner);
}

void StartEventRunner(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                      std::int32_t mapEventId, std::int32_t commonEventId) {
    ClearEventRunner(runner);
    runner.MapId = g_CurrentMap.MapNumber;
    runner.MapEventId = mapEventId;
    runner.CommonEventId = commonEventId;
    // Only the address is kept: the vector must outlive the run and stay unchanged. It must not
    // belong to a child of this runner, since the clear above destroys the children.
    runner.CommandList = &commands;
    runner.Line = 0;
}

void StartEventRunnerOnCopy(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                            std::int32_t mapEventId, std::int32_t commonEventId) {
    // Copying comes before the clear, so even a list owned by a child runner is saved in time.
    // Restarting the runner's own copy needs no assignment.
    if (&commands != &runner.OwnListCopy) runner.OwnListCopy = commands;
    // A list must end: an empty one runs the end command alone.
    if (runner.OwnListCopy.empty()) runner.OwnListCopy.emplace_back().Ints = {EventCommandEndCode};
    StartEventRunner(runner, runner.OwnListCopy, mapEventId, commonEventId);
}
