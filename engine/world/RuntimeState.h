#pragma once

// The unsaved run-time state: the scene switch, the runners waiting for the message and choice
// windows, the pending map transfer, the screen transition with its two work screens, the held
// screen, the cursor clip and the small per-run flags other parts read and write. Title
// processing replaces it with a fresh one; it is never saved.

#include <array>
#include <cstdint>
#include <string>

class Game_EventRunner;

inline constexpr int ChoiceTextCount = 10;
inline constexpr int FileSoundKindCount = 3;

class Game_RuntimeState {
public:
    // 1 game scene, 0 back to title processing, -1 quit.
    std::int32_t SceneIndex = 0;
    // Text of the message shown (empty: no message).
    std::string MessageText;
    // File of the transition image.
    std::string TransitionFile;
    // 1: a runner waits for the message window; -1 none.
    std::int32_t MessageWaiterKind = -1;
    // Indent level of the waiting choice command; -1 none.
    std::int32_t ChoiceWaiterIndent = -1;
    // The message window was showing at the start of the frame's update (system value 12).
    std::int32_t MessageShowing = 0;
    // The last message's text, kept after its window closes (system string 25).
    std::string LastMessageText;
    // Frames before the message's text starts typing (the message delay setting).
    std::int32_t MessageDisplayDelay = 0;
    // The message window closes at its next update (close-message command).
    std::uint8_t MessageCloseRequest = 0;
    // A choice is shown with the message; set by the choice window when it closes.
    std::uint8_t MessageWithChoice = 0;
    std::uint8_t CloseWithChoice = 0;
    // Read by the choice window (choice-window flag command).
    std::uint8_t ChoiceFlag = 0;
    // The message's text is all shown (read by the choice window).
    std::uint8_t MessageAllShown = 0;
    // Cursor of the open choice (0, 1, 2 ...), -1 when no choice is open.
    std::int32_t ChoiceCursor = -1;
    // Texts of choices 1 to 10.
    std::array<std::string, ChoiceTextCount> ChoiceTexts;
    // The choices waiting or shown: every choice's text followed by a line feed (empty: none).
    std::string ChoiceText;
    // Number of choices (the choice command's settings & 15).
    std::int32_t ChoiceCount = 0;
    // The selection a cancel gives; -1: the choices cannot be cancelled.
    std::int32_t ChoiceCancelResult = -1;
    // Bit 0: the left key ends with 98; bit 1: the right key ends with 99; bit 2: a close
    // through the choice flag gives 100.
    std::int32_t ChoiceKeyFlags = 0;
    // Common event reserved for the main runner; -1 none.
    std::int32_t ReservedEvent = -1;
    // A message or choice window is open.
    std::uint8_t WindowOpen = 0;
    // Pending map transfer: map, cell x, cell y and direction.
    std::uint8_t TransferPending = 0;
    std::uint8_t TransitionRunning = 0;
    std::int32_t TransferMap = 0;
    std::int32_t TransferX = 0;
    std::int32_t TransferY = 0;
    std::int32_t TransferDirection = 0;
    Game_EventRunner* MessageWaiter = nullptr;
    Game_EventRunner* ChoiceWaiter = nullptr;
    // The frame draws nothing until the prepared transition starts.
    std::uint8_t ScreenFrozen = 0;
    // Runners and the player wait while a transition runs.
    std::uint8_t TransitionWait = 0;
    // 1 fade, 0 dissolve through the transition image.
    std::uint8_t PlainFade = 1;
    std::int32_t TransitionCounter = 20;
    std::int32_t TransitionFrames = 20;
    // Blend graph of the transition image, 0 none.
    std::int32_t TransitionImage = 0;
    // Work graph holding the grabbed previous screen.
    std::int32_t GrabScreen = -1;
    // Soft image holding the same pixels, which bring the grab screen back when the graphs are made
    // again (a lost device, a new screen mode) while a transition draws it; -1 none.
    std::int32_t GrabCopy = -1;
    // A transfer with a two-phase transition is in progress.
    std::uint8_t TransferHold = 0;
    // Work graph shown while the map is hidden.
    std::int32_t HeldScreen = -1;
    // Tile pieces changed: the piece skip table is rebuilt.
    std::uint8_t PiecesChanged = 1;
    // The cursor lock: 0 free, 1 confined to the window.
    std::int32_t CursorClipMode = 1;
    // While not 0, F9 toggles the cursor lock.
    std::int32_t CursorLockKeyEnabled = 0;
    std::int32_t WindowFocused = 0;
    // Clock: 1 UTC, otherwise local time; offset in seconds added to the current time.
    std::int32_t ClockTimeZone = 0;
    std::int32_t ClockOffset = 0;
    // Status code of the last download's response; -1 until one arrives.
    std::int32_t DownloadStatusCode = -1;
    // Text of the last error report.
    std::string LastErrorText;
    // The panorama and fog image names changed: the layers reload them.
    std::uint8_t PanoramaReload = 0;
    std::uint8_t FogReload = 0;
    // A character's graphic changed this frame: the sprites reload their images.
    std::uint8_t CharacterGraphicsChanged = 0;
    // Title-bar display state; -10 forces a refresh.
    std::int32_t TitleBarState = 0;
    // Copies of the playing BGM and BGS volume percentages used by the sound control.
    std::int32_t BgmVolume = 100;
    std::int32_t BgsVolume = 100;
    // Sounds played by file name: per kind (BGM, BGS, SE) the first of the ten rows appended to
    // system database types 1 to 3, and the cursor among them.
    // The MIDI BGM was paused because its volume is 0.
    std::int32_t MidiPaused = 0;
    // Volume of the latest sound played by file name.
    std::int32_t LastFileSoundVolume = 100;
    std::array<std::int32_t, FileSoundKindCount> FileSoundFirstSlot{0, 0, 0};
    std::array<std::int32_t, FileSoundKindCount> FileSoundCursor{0, 0, 0};
    // The tile layer drawer's visible range: first column, first row, end column, end row,
    // column offset, row offset.
    std::array<std::int32_t, 6> VisibleRange{-99999, -99999, -99999, -99999, -99999, -99999};
    // The running transition: the plain-fade flag copied at its start (-1 none), its blend graph,
    // time left and duration.
    std::int32_t TransitionDrawKind = -1;
    std::int32_t TransitionBlendGraph = -1;
    std::int32_t TransitionTimeLeft = -1;
    std::int32_t TransitionDuration = -1;

    // -1 re-applies the stored lock, 0 frees the mouse cursor, 1 confines it; stores the mode.
    void ApplyCursorClip(std::int32_t mode);
    void SetMessageWaiter(std::int32_t kind, Game_EventRunner* runner);
    void ReleaseMessageWaiter();
    void SetChoiceWaiter(std::int32_t indent, Game_EventRunner* runner);
    // A runner that moves elsewhere goes on waiting for its window there (to); one that goes away
    // (to null) is no longer released by the window. On g_RuntimeState outside its life (before it
    // is made, once it is destroyed) nothing is written, and the error output says so once
    // (RuntimeStateOutsideLifeNote).
    void HandOverWaiters(const Game_EventRunner* from, Game_EventRunner* to);
    void DeliverChoiceResult(std::int32_t value);
    void SetTransitionImage(std::int32_t number, std::int32_t frames, int waitFlag);
    // Freezes the screen and grabs the draw target for a transition; false, changing nothing,
    // while a window is open or a transition runs.
    bool PrepareTransition();
    // Starts the prepared transition from the grabbed screen.
    void StartTransition();
    void DrawTransition();
    void ReleaseTransitionImage();
    void DrawHeldScreen();
    // Recreates the two full-screen work graphs of transitions and the held screen.
    void RecreateWorkScreens();
    // Per-frame transition timers and the cursor clip.
    void UpdateFrame();
    // A transition holds runners and the player.
    bool TransitionHolds() const { return TransitionRunning && (TransitionWait || TransferHold); }

private:
    // Discards the running transition's blend graph unless it is the transition image.
    void DropTransitionBlendGraph();
    // Copies the draw target into the grab screen and its soft image.
    void GrabDrawTarget();
};

extern Game_RuntimeState g_RuntimeState;

// g_RuntimeState.HandOverWaiters while the state lives; nothing once it has been destroyed at the
// program's exit (runners that outlive it go with nothing left to release them).
void HandOverRunnerWaiters(const Game_EventRunner* from, Game_EventRunner* to);

// The line on the error output when g_RuntimeState was asked to change outside its life: a caller
// that did not ask whether it lives (the write is refused, but the order of the program's end is
// wrong).
inline constexpr char RuntimeStateOutsideLifeNote[] = "The run-time state was used outside its life.\n";

// Sets the run-time state's first file-sound slot of BGM, BGS and SE to the system database's
// row count of types 1, 2, 3 minus 10, and their cursors to 0.
void ResetFileSoundSlots(Game_RuntimeState& state);
