// The system state's section (2) of a save body: a fixed head of 183 bytes, then the groups
// that later save versions added, each read only from saves of its version.

#include "world/SystemState.h"

#include "data/GameDatabase.h"
#include "data/TextMarkers.h"
#include "translation/MessageTranslation.h"
#include "world/SystemValueServices.h"

#include <bit>

namespace {

// Save versions that added fields.
constexpr std::int16_t ExtraValueLastVersion = 96; // one unused int32 follows value 14
constexpr std::int16_t TextShadowVersion = 98;
constexpr std::int16_t TransitionVersion = 100;
constexpr std::int16_t InputKeysVersion = 101;
constexpr std::int16_t PartySpacingVersion = 102;
constexpr std::int16_t MessageTextsVersion = 103;
constexpr std::int16_t FrameCounterVersion = 104;
constexpr std::int16_t VolumeCorrectionVersion = 106;
constexpr std::int16_t SoundFilesVersion = 108;
constexpr std::int16_t LayerTextsVersion = 109;
constexpr std::int16_t PartyFollowVersion = 110;
constexpr std::int16_t SpareTextsVersion = 119;
constexpr std::int16_t CharacterOffsetVersion = 121;
constexpr std::int16_t KeyInputAntialiasVersion = 122;
constexpr std::int16_t RouteWaitVersion = 124;
constexpr std::int16_t CurrentMarkerVersion = 125;
constexpr std::int16_t RubySizeVersion = 126;
constexpr std::int16_t TilePieceVersion = 128;
constexpr std::int16_t PictureAndFontVersion = 129;
constexpr std::int16_t FractionalZoomVersion = 130;
constexpr std::int16_t MapTilesNotSavedVersion = 131;
constexpr std::int16_t MoveSpeedVersion = 132;
constexpr std::int16_t PadHatVersion = 134;
constexpr std::int16_t PadStickVersion = 136;
constexpr std::int16_t FiltersVersion = 137;
constexpr std::int16_t FontNamesVersion = 138;

// Rows of the system database's music (1) and background-sound (2) types that a saved row
// number is measured against; the last ten rows of each take sounds played by file name.
constexpr std::int32_t SavedSoundRowMarker = -3;
constexpr std::int32_t FileSoundRows = 10;

// A BGM or BGS row in the save: a row among the file-sound rows is saved as -3.
std::int32_t SavedSoundRow(std::int32_t row, std::int32_t type) {
    if (row < 0) return row; // nothing playing stays nothing playing
    // With 40 rows in the type, rows 30 to 39 are saved as -3 and row 29 as 29. With fewer than
    // ten rows the limit is negative, so row 0 and everything above it is saved as -3.
    return row >= g_SystemDatabase.GetDbDataCount(type) - FileSoundRows ? SavedSoundRowMarker : row;
}

// Moves past saved bytes whose values are not taken over, so that the reads after them stay
// aligned.
bool Skip(SaveDataStream& stream, std::int32_t bytes) {
    return stream.ReadBlock(nullptr, bytes);
}

// A text of the section (int16 length); older saves carry the older text markers.
bool ReadText(SaveDataStream& stream, std::string& text, bool upgradeMarkers) {
    if (!stream.ReadShortString(text)) return false;
    // A save of version 124 gets its markers rewritten here, while one of version 125 keeps its
    // text. Callers pass upgradeMarkers as false for texts that are to stay exactly as saved.
    if (upgradeMarkers && stream.SaveVersion < CurrentMarkerVersion) text = UpgradeTextMarkers(text);
    return true;
}

// A list of texts with 32-bit lengths.
bool ReadLongTextList(SaveDataStream& stream, std::vector<std::string>& list) {
    std::int32_t count = 0;
    // The count comes from the save and has to pass CheckCount before it sizes the list, since the
    // cast below would turn a negative number into a huge size.
    if (!stream.ReadInt32(count) || !stream.CheckCount(count, 5)) return false;
    // assign drops what the list held before, so reading over a filled state does not append. If a
    // text fails to read, the texts after it stay empty.
    list.assign(static_cast<std::size_t>(count), std::string());
    for (std::string& text : list)
        if (!stream.ReadLongString(text)) return false;
    return true;
}

// Mirrors ReadLongTextList: the count as an int32, then each text with its own 32-bit length.
void WriteLongTextList(SaveDataStream& stream, const std::vector<std::string>& list) {
    stream.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (const std::string& text : list) stream.WriteLongString(text);
}

} // namespace

// Writes every group without any version test, so the save has to carry a version of at least
// FontNamesVersion for ReadFromSave to take all of it back. The format has no field tags: order
// and width of each write must match the reads exactly, or everything after the first difference
// is misread. A new field therefore goes at the end of both methods, behind a version constant of
// its own.
bool Game_SystemState::WriteToSave(SaveDataStream& s) const {
    s.WriteByte(FlagByteA);
    s.WriteByte(FlagByteB);
    s.WriteInt32(PlayTime);
    s.WriteInt32(ReservedValue);
    // The reader puts a saved -3 back into the row field unchanged; it does not turn it into a row
    // number again.
    s.WriteInt32(SavedSoundRow(CurrentBgmRow, 1));
    s.WriteInt32(SavedSoundRow(CurrentBgsRow, 2));
    // The factor goes out as its raw 32 bits, not converted to a whole number, and so fills the
    // same four bytes as an int32. The reader steps over it together with the frame skip.
    s.WriteInt32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(SpeedFactor)));
    s.WriteInt32(FrameSkip);
    for (std::int32_t v : {FaceNumber, MessageX, MessageY, ChoiceX, ChoiceY, ChoiceDecideSe, ChoiceMoveSe,
                           ChoiceCancelSe, NextChoiceCursor})
        s.WriteInt32(v);
    // The order is current, target, start, and the reader fills the three tones in the same order.
    for (const auto* tone : {&ToneCurrent, &ToneTarget, &ToneStart})
        for (std::int16_t v : *tone) s.WriteInt16(v);
    s.WriteInt16(ToneTimeLeft);
    s.WriteInt16(ToneDuration);
    for (std::int16_t v : FlashColour) s.WriteInt16(v);
    s.WriteInt16(FlashTimeLeft);
    s.WriteInt16(FlashDuration);
    for (std::int32_t v : {BaseFontSize, PanoramaNumber, PanoramaSpeedX, PanoramaSpeedY, FogNumber, FogSpeedX,
                           FogSpeedY, FogBlend, FogOpacity})
        s.WriteInt32(v);
    s.WriteByte(MoveDuringEvents);
    s.WriteInt16(PlayerShadow);
    s.WriteInt32(KeyRepeatFirstWait);
    s.WriteInt32(KeyRepeatNextWait);
    for (std::int16_t v : {PauseCursorX, PauseCursorY, KeyInputTextX, KeyInputTextY}) s.WriteInt16(v);
    s.WriteInt32(MessageSpeed);
    s.WriteInt32(PictureTextSpeed);
    s.WriteInt32(MessageWait);
    s.WriteByte(ChoiceWindowShown);
    // These five values belong to three stages of the format: CameraFollowOff is read from saves
    // of any version, the next two from version 98 on, and the transition values from version 100
    // on.
    for (std::int32_t v :
         {CameraFollowOff, TextShadow, MouseInputAccepted, TransitionNumber, TransitionFrames})
        s.WriteInt32(v);
    s.WriteByte(TransitionWait);

    WriteLongTextList(s, PartyGraphics);
    // The shadows carry their own count, so the list need not be as long as PartyGraphics.
    s.WriteInt32(static_cast<std::int32_t>(PartyShadows.size()));
    for (std::int32_t v : PartyShadows) s.WriteInt32(v);
    for (std::int32_t v :
         {ChoiceCursorBlend, PanoramaParallax, FogParallax, DecideRepeatInWaits, CancelRepeatInWaits})
        s.WriteInt32(v);
    // Key and button alternate slot by slot. The slot count itself is not saved, so a change of
    // KeyConfigSlotCount would shift everything that follows in existing saves.
    for (int slot = 0; slot < KeyConfigSlotCount; ++slot) {
        s.WriteInt32(InputKeys[static_cast<std::size_t>(slot)]);
        s.WriteInt32(InputButtons[static_cast<std::size_t>(slot)]);
    }
    s.WriteInt16(PartySpacing);
    s.WriteShortString(TextBeforeMessage);
    s.WriteShortString(TextAfterMessage);
    for (std::int32_t v : {FrameCounter, BgmVolumeCorrection, BgsVolumeCorrection, SeVolumeCorrection})
        s.WriteInt32(v);
    s.WriteShortString(BgmFile);
    for (std::int32_t v : {BgmVolume, BgmTempo, BgmLoopPointOrKeyShift}) s.WriteInt32(v);
    s.WriteShortString(BgsFile);
    for (std::int32_t v : {BgsVolume, BgsTempo, BgsLoopPointMs}) s.WriteInt32(v);
    s.WriteShortString(PanoramaFile);
    s.WriteShortString(FogFile);
    s.WriteByte(MouseCursorShown);
    s.WriteByte(PartyFollow);
    // The order is X, Z, Y, not alphabetical; the reader relies on it.
    s.WriteShortString(TextX);
    s.WriteShortString(TextZ);
    s.WriteShortString(TextY);
    // One loop here covers fields from versions 121 to 132. Their order has to stay that of the
    // later[] table in ReadFromSave, which decides field by field what an older save holds.
    for (std::int32_t v : {CharacterOffsetY, KeyInputAntialias, MoveRoutesWithoutWaiting, RubyFontSize,
                           MapDrawMode, NearestNextPicture, FontThickness, SmoothMapDrawing, MapTilesNotSaved,
                           DiagonalSpeedX, DiagonalSpeedY, CentreCorrectionX, CentreCorrectionY})
        s.WriteInt32(v);
    s.WriteByte(PadHatDirections);
    s.WriteByte(PadStickDirections);
    for (std::int32_t v : {DrawBeyondEdges, FiltersOn, MapHsbMode, ScreenHsbMode}) s.WriteInt32(v);
    for (std::int32_t v : MapFilters) s.WriteInt32(v);
    for (std::int32_t v : ScreenFilters) s.WriteInt32(v);
    for (std::int32_t v : {MapMaskFlag, ChoiceMarginX, ChoiceMarginY, UiLanguageChoice}) s.WriteInt32(v);
    // This text has a 32-bit length, unlike the other single texts above, which use the short
    // form.
    s.WriteLongString(TitleBarText);
    WriteLongTextList(s, FontNames);
    return true;
}

// Reads straight into the fields. A group that the save is too old for is not touched, so the
// object must already hold suitable defaults; a save of version 105, for example, ends after
// FrameCounter and leaves the volume corrections and all later fields as they were. When a read
// fails, the method returns false with the fields read so far already overwritten, so the caller
// must not go on using the state as if it were whole.
bool Game_SystemState::ReadFromSave(SaveDataStream& s) {
    const std::int16_t v = s.SaveVersion;
    // The fixed head; the speed factor and the frame skip are not taken from saves.
    if (!s.ReadByte(FlagByteA) || !s.ReadByte(FlagByteB) || !s.ReadInt32(PlayTime) ||
        !s.ReadInt32(ReservedValue) || !s.ReadInt32(CurrentBgmRow) || !s.ReadInt32(CurrentBgsRow) ||
        !Skip(s, 8))
        return false;
    for (std::int32_t* field : {&FaceNumber, &MessageX, &MessageY, &ChoiceX, &ChoiceY, &ChoiceDecideSe,
                                &ChoiceMoveSe, &ChoiceCancelSe, &NextChoiceCursor})
        if (!s.ReadInt32(*field)) return false;
    for (auto* tone : {&ToneCurrent, &ToneTarget, &ToneStart})
        for (std::int16_t& field : *tone)
            if (!s.ReadInt16(field)) return false;
    if (!s.ReadInt16(ToneTimeLeft) || !s.ReadInt16(ToneDuration)) return false;
    for (std::int16_t& field : FlashColour)
        if (!s.ReadInt16(field)) return false;
    if (!s.ReadInt16(FlashTimeLeft) || !s.ReadInt16(FlashDuration)) return false;
    for (std::int32_t* field : {&BaseFontSize, &PanoramaNumber, &PanoramaSpeedX, &PanoramaSpeedY, &FogNumber,
                                &FogSpeedX, &FogSpeedY, &FogBlend, &FogOpacity})
        if (!s.ReadInt32(*field)) return false;
    if (!s.ReadByte(MoveDuringEvents) || !s.ReadInt16(PlayerShadow) || !s.ReadInt32(KeyRepeatFirstWait) ||
        !s.ReadInt32(KeyRepeatNextWait))
        return false;
    for (std::int16_t* field : {&PauseCursorX, &PauseCursorY, &KeyInputTextX, &KeyInputTextY})
        if (!s.ReadInt16(*field)) return false;
    if (!s.ReadInt32(MessageSpeed) || !s.ReadInt32(PictureTextSpeed) || !s.ReadInt32(MessageWait) ||
        !s.ReadByte(ChoiceWindowShown))
        return false;
    // A save of version 96 has four bytes more at this point than one of version 97. Without the
    // skip CameraFollowOff would receive them and every later field would be off by four bytes.
    if (v <= ExtraValueLastVersion && !Skip(s, 4)) return false;
    if (!s.ReadInt32(CameraFollowOff)) return false;
    // The version test stands first in each of these conditions, so for an older save the reads
    // are not even tried and the stream does not move.
    if (v >= TextShadowVersion && (!s.ReadInt32(TextShadow) || !s.ReadInt32(MouseInputAccepted)))
        return false;
    if (v >= TransitionVersion) {
        if (!s.ReadInt32(TransitionNumber) || !s.ReadInt32(TransitionFrames) || !s.ReadByte(TransitionWait))
            return false;
        if (!ReadLongTextList(s, PartyGraphics)) return false;
        std::int32_t shadows = 0;
        // Checked before the resize for the same reason as in ReadLongTextList.
        if (!s.ReadInt32(shadows) || !s.CheckCount(shadows, 4)) return false;
        PartyShadows.assign(static_cast<std::size_t>(shadows), 0);
        for (std::int32_t& field : PartyShadows)
            if (!s.ReadInt32(field)) return false;
        for (std::int32_t* field : {&ChoiceCursorBlend, &PanoramaParallax, &FogParallax, &DecideRepeatInWaits,
                                    &CancelRepeatInWaits})
            if (!s.ReadInt32(*field)) return false;
    }
    if (v >= InputKeysVersion) {
        for (int slot = 0; slot < KeyConfigSlotCount; ++slot)
            if (!s.ReadInt32(InputKeys[static_cast<std::size_t>(slot)]) ||
                !s.ReadInt32(InputButtons[static_cast<std::size_t>(slot)]))
                return false;
    }
    if (v >= PartySpacingVersion && !s.ReadInt16(PartySpacing)) return false;
    // Both texts keep the markers they were saved with, even in saves from before version 125.
    if (v >= MessageTextsVersion &&
        (!ReadText(s, TextBeforeMessage, false) || !ReadText(s, TextAfterMessage, false)))
        return false;
    if (v >= FrameCounterVersion && !s.ReadInt32(FrameCounter)) return false;
    if (v >= VolumeCorrectionVersion &&
        (!s.ReadInt32(BgmVolumeCorrection) || !s.ReadInt32(BgsVolumeCorrection) ||
         !s.ReadInt32(SeVolumeCorrection)))
        return false;
    if (v >= SoundFilesVersion) {
        if (!ReadText(s, BgmFile, false) || !s.ReadInt32(BgmVolume) || !s.ReadInt32(BgmTempo) ||
            !s.ReadInt32(BgmLoopPointOrKeyShift) || !ReadText(s, BgsFile, false) || !s.ReadInt32(BgsVolume) ||
            !s.ReadInt32(BgsTempo) || !s.ReadInt32(BgsLoopPointMs))
            return false;
    }
    if (v >= LayerTextsVersion &&
        (!ReadText(s, PanoramaFile, true) || !ReadText(s, FogFile, true) || !s.ReadByte(MouseCursorShown)))
        return false;
    if (v >= PartyFollowVersion && !s.ReadByte(PartyFollow)) return false;
    // Saves of versions 119 to 124 hold these texts with older markers, so they are upgraded while
    // being read.
    if (v >= SpareTextsVersion &&
        (!ReadText(s, TextX, true) || !ReadText(s, TextZ, true) || !ReadText(s, TextY, true)))
        return false;
    // Step by step, each field from its own version on.
    const struct {
        // The lowest save version that holds the field.
        std::int16_t Version;
        std::int32_t* Field;
    } later[] = {
        {CharacterOffsetVersion, &CharacterOffsetY},
        {KeyInputAntialiasVersion, &KeyInputAntialias},
        {RouteWaitVersion, &MoveRoutesWithoutWaiting},
        {RubySizeVersion, &RubyFontSize},
        {TilePieceVersion, &MapDrawMode},
        {PictureAndFontVersion, &NearestNextPicture},
        {PictureAndFontVersion, &FontThickness},
        {FractionalZoomVersion, &SmoothMapDrawing},
        {MapTilesNotSavedVersion, &MapTilesNotSaved},
        {MoveSpeedVersion, &DiagonalSpeedX},
        {MoveSpeedVersion, &DiagonalSpeedY},
        {MoveSpeedVersion, &CentreCorrectionX},
        {MoveSpeedVersion, &CentreCorrectionY},
    };
    // The entries are read in table order, which is the order of writing, and their versions must
    // not fall. With a save of version 129 the first seven entries are read and the last six leave
    // both stream and field alone.
    for (const auto& field : later)
        if (v >= field.Version && !s.ReadInt32(*field.Field)) return false;
    if (v >= PadHatVersion && !s.ReadByte(PadHatDirections)) return false;
    if (v >= PadStickVersion && !s.ReadByte(PadStickDirections)) return false;
    if (v >= FiltersVersion) {
        for (std::int32_t* field : {&DrawBeyondEdges, &FiltersOn, &MapHsbMode, &ScreenHsbMode})
            if (!s.ReadInt32(*field)) return false;
        for (auto* filters : {&MapFilters, &ScreenFilters})
            for (std::int32_t& field : *filters)
                if (!s.ReadInt32(field)) return false;
    }
    if (v >= FontNamesVersion) {
        for (std::int32_t* field : {&MapMaskFlag, &ChoiceMarginX, &ChoiceMarginY, &UiLanguageChoice})
            if (!s.ReadInt32(*field)) return false;
        if (!s.ReadLongString(TitleBarText) || !ReadLongTextList(s, FontNames)) return false;
    }

    // Read into the live state, the mouse cursor and the message-language choice apply at once and
    // saved filters get their filter screen; a snapshot read for a save-file variable leaves the
    // running game alone.
    if (this == &g_SystemState) {
        // Reached only after every read has succeeded, so a save that breaks off does not change
        // the cursor, the language or the filter screen.
        g_SystemValueServices.SetMouseCursorVisible(MouseCursorShown);
        // -1 means that no choice was saved and keeps the current language. Other values are
        // brought down to two: 0 and below give 0, and 1 and above give 1.
        if (UiLanguageChoice != -1) g_UiLanguage = UiLanguageChoice <= 0 ? 0 : 1;
        if (FiltersOn != 0) CreateFilterScreen();
    }
    return true;
}
