// The pictures' section (5) of a save body: the picture count and each picture in its save
// form, whose later groups are read only from saves of the versions that added them.

#include "presentation/Pictures.h"

#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Save versions that added groups of a picture.
constexpr std::int16_t EffectsVersion = 105;
// These numbers steer reading alone: a group is read when the save's version is at least its
// number, while writing puts out all groups.
constexpr std::int16_t MapFixedVersion = 107;
constexpr std::int16_t CornersVersion = 114;
constexpr std::int16_t BlinkVersion = 115;
// The same number as the blink group, yet the two are not neighbours in the stream: the pulse and
// pattern animation groups lie between them in saves from 116 and 117 on. The order of the reads
// decides the place, not the order of these constants.
constexpr std::int16_t LocationVersion = 115;
constexpr std::int16_t PulseVersion = 116;
constexpr std::int16_t PatternAnimationVersion = 117;
constexpr std::int16_t ShapeVersion = 118;
// No group begins here; string texts from saves below this version have their markers upgraded
// after reading.
constexpr std::int16_t CurrentMarkerVersion = 125;
constexpr std::int16_t LaterEffectsVersion = 129;
constexpr std::int16_t MovieVersion = 135;
constexpr std::int16_t FiltersVersion = 137;

// The smallest picture record of the oldest form: the fixed fields up to the colours, with an
// empty text.
constexpr std::int64_t PictureSaveMinBytes = 4 + 1 + 1 + 2 + 1 + 1 + 3 + 8 + 8 + 20 + 8 + 4 + 24;

// A double in the save: truncated toward zero into the 32-bit range.
std::int32_t SavedWhole(double value) {
    // NaN passes neither range test below and would reach the cast, so it is answered first.
    if (std::isnan(value)) return 0;
    const double whole = std::trunc(value);
    // The range is tested on the double, before the cast, because converting a double outside 32
    // bits is undefined: 3000000000.0 is saved as 2147483647, and -12.9 as -12.
    if (whole <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (whole >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(whole);
}

// The counterpart of SavedWhole: a position or zoom comes back as a whole number. The field is
// untouched when the read fails.
bool ReadWhole(SaveDataStream& stream, double& field) {
    std::int32_t value = 0;
    if (!stream.ReadInt32(value)) return false;
    field = value;
    return true;
}

// Reads in list order and stops at the first failure, so the fields before it already hold new
// values.
bool ReadInts(SaveDataStream& stream, std::initializer_list<std::int32_t*> fields) {
    for (std::int32_t* field : fields)
        if (!stream.ReadInt32(*field)) return false;
    return true;
}

// The order of the list is the save format: the matching ReadInts call has to name the same fields
// in the same order.
void WriteInts(SaveDataStream& stream, std::initializer_list<std::int32_t> values) {
    for (std::int32_t value : values) stream.WriteInt32(value);
}

} // namespace

// The sequence of writes is the format that ReadFromSave follows field by field. A new field
// therefore belongs in a group of its own version, since a field slipped into an old group would
// shift everything read after it from existing saves.
bool Game_PictureEntry::WriteToSave(SaveDataStream& s) const {
    s.WriteInt32(Number);
    s.WriteByte(EraseAtEnd);
    s.WriteByte(Erased);
    s.WriteInt16(Anchor);
    s.WriteByte(IsStringPicture);
    s.WriteByte(IsWindowPicture);
    // One text slot serves both kinds of picture; the IsStringPicture byte written before it tells
    // the reader where the text belongs.
    s.WriteShortString(IsStringPicture ? TextContext.sourceText : SourceName);
    // Of the main movement the targets and the frame counts are written here, with fractions
    // dropped from the position and the zoom.
    WriteInts(s, {SavedWhole(XTarget), SavedWhole(YTarget), DivisionsX, DivisionsY, PatternTarget,
                  OpacityTarget, BlendTarget, TweenRemaining, TweenTotal, SavedWhole(ZoomXTarget),
                  SavedWhole(ZoomYTarget), AngleTarget});
    for (std::int32_t v : ColourTarget) s.WriteInt32(v);
    for (std::int32_t v : ColourStart) s.WriteInt32(v);
    WriteInts(s, {Effect1.ColourTarget, Effect1.ColourStart, Effect1.Remaining, Effect1.Total});
    // Here both targets come before both starts, while Effect4 below pairs each target with its
    // start and puts C after the counts. The reader repeats these differences.
    WriteInts(s, {Effect2.ATarget, Effect2.BTarget, Effect2.AStart, Effect2.BStart, Effect2.Remaining,
                  Effect2.Total});
    WriteInts(s, {Effect4.ATarget, Effect4.AStart, Effect4.BTarget, Effect4.BStart, Effect4.Remaining,
                  Effect4.Total, Effect4.CTarget, Effect4.CStart});
    // These three bytes look like one group but are two: MapFixed is read from version 107 on, the
    // other two from 114 on together with the corners.
    s.WriteByte(MapFixed);
    s.WriteByte(Tiled);
    s.WriteByte(FreeCorners);
    for (double v : CornerXTarget) s.WriteInt32(SavedWhole(v));
    for (double v : CornerYTarget) s.WriteInt32(SavedWhole(v));
    WriteInts(s, {Effect5.Colour, Effect5.Period, Effect5.Phase, Effect5.Mode});
    WriteInts(s, {Effect7.ZoomAddX, Effect7.ZoomAddY, Effect7.Timer, Effect7.Period, Effect7.RestFrames});
    const PicturePatternAnimation& p = PatternAnimation;
    WriteInts(s, {p.First, p.Last, p.Timer, p.Interval, p.Mode, p.Current});
    // Index 0 of both arrays is not saved; the reader skips it as well.
    WriteInts(s, {ShownBy[1], ShownBy[2], ShownBy[3], MovedBy[1], MovedBy[2], MovedBy[3]});
    WriteInts(s, {ShapeKind, ShapeParameter, ShapeFilled});
    // Total comes before Remaining from here on, the reverse of Effects 1, 2 and 4. Swapping them
    // would still read without an error but give wrong movements.
    for (const PicturePairEffect* e : {&Effect11, &Effect12})
        WriteInts(s, {e->ATarget, e->AStart, e->BTarget, e->BStart, e->Total, e->Remaining});
    WriteInts(s, {Effect13.Target, Effect13.Start, Effect13.Total, Effect13.Remaining, DrawOption});
    WriteInts(s, {Effect14.Target, Effect14.Start, Effect14.Total, Effect14.Remaining});
    WriteInts(s, {MoviePosition, MoviePlaying, MovieLoops, MovieVolume, MovieSpeed});
    // Filters vary in number and length, so the list and each filter are preceded by their counts.
    s.WriteInt32(static_cast<std::int32_t>(Filters.size()));
    for (const auto& filter : Filters) {
        s.WriteInt32(static_cast<std::int32_t>(filter.size()));
        for (std::int32_t v : filter) s.WriteInt32(v);
    }
    WriteInts(s, {MaskFlag, ScreenshotKind, Cut, CutX, CutWidth, CutY, CutHeight});
    return true;
}

// Reads one picture in the order of WriteToSave. A failed read returns at once and leaves the
// fields read so far changed; a group newer than the save is skipped and its fields keep the
// values they had. With reload set, the image or the text measure is rebuilt on the way.
bool Game_PictureEntry::ReadFromSave(bool reload, SaveDataStream& s) {
    const std::int16_t v = s.SaveVersion;
    if (!s.ReadInt32(Number) || !s.ReadByte(EraseAtEnd) || !s.ReadByte(Erased) || !s.ReadInt16(Anchor) ||
        !s.ReadByte(IsStringPicture) || !s.ReadByte(IsWindowPicture))
        return false;
    std::string text;
    if (!s.ReadShortString(text)) return false;
    if (IsStringPicture) {
        // Only a string picture's text is upgraded; a file name is taken as it stands.
        if (v < CurrentMarkerVersion) text = UpgradeTextMarkers(text);
        TextContext.sourceText = text;
    } else {
        SourceName = text;
    }
    if (!ReadWhole(s, XTarget) || !ReadWhole(s, YTarget) || !ReadInts(s, {&DivisionsX, &DivisionsY}))
        return false;

    // This sits in the middle of the reading on purpose: the load needs the divisions just read,
    // and the filters further down need the loaded image.
    if (reload) {
        if (IsStringPicture) {
            ImageMissing = 0;
            TextContext.speed = g_VariableStore.ReadSystemValue(11);
            // The cell size is not part of the save, so a text has to be measured again; the text
            // and its speed are set before that.
            TextContext.MeasureMarkedText(&CellWidth, &CellHeight);
            PreviousCellWidth = CellWidth;
            PreviousCellHeight = CellHeight;
        } else if (!SourceName.empty()) {
            if (IsWindowPicture) {
                // The window keeps its size; its image is cut 3 x 3.
                const std::int32_t width = DivisionsX, height = DivisionsY;
                // A name that starts with '<' is a drawn shape and has no file, so the load is
                // skipped for it.
                if (SourceName[0] == '<' || LoadPictureImage(*this, 3, 3, SourceName)) ImageMissing = 0;
                DivisionsX = width;
                DivisionsY = height;
            } else if (LoadPictureImage(*this, DivisionsX, DivisionsY, SourceName)) {
                ImageMissing = 0;
                int width = 0, height = 0;
                VaVor::MeasureGraph(Image, &width, &height);
                // A graph of 640 x 480 in 4 x 2 divisions gives cells of 160 x 240; the max guards
                // a saved division count of 0.
                PreviousCellWidth = width / std::max(DivisionsX, 1);
                PreviousCellHeight = height / std::max(DivisionsY, 1);
            }
        }
    }

    if (!ReadInts(s, {&PatternTarget, &OpacityTarget, &BlendTarget, &TweenRemaining, &TweenTotal}) ||
        !ReadWhole(s, ZoomXTarget) || !ReadWhole(s, ZoomYTarget) || !s.ReadInt32(AngleTarget))
        return false;
    for (std::int32_t& c : ColourTarget)
        if (!s.ReadInt32(c)) return false;
    for (std::int32_t& c : ColourStart)
        if (!s.ReadInt32(c)) return false;
    if (v >= EffectsVersion) {
        if (!ReadInts(s, {&Effect1.ColourTarget, &Effect1.ColourStart, &Effect1.Remaining, &Effect1.Total}) ||
            !ReadInts(s, {&Effect2.ATarget, &Effect2.BTarget, &Effect2.AStart, &Effect2.BStart,
                          &Effect2.Remaining, &Effect2.Total}) ||
            !ReadInts(s, {&Effect4.ATarget, &Effect4.AStart, &Effect4.BTarget, &Effect4.BStart,
                          &Effect4.Remaining, &Effect4.Total, &Effect4.CTarget, &Effect4.CStart}))
            return false;
    }
    if (v >= MapFixedVersion && !s.ReadByte(MapFixed)) return false;
    if (v >= CornersVersion) {
        if (!s.ReadByte(Tiled) || !s.ReadByte(FreeCorners)) return false;
        // All X values come first, then all Y values, as they were written.
        for (auto* corners : {&CornerXTarget, &CornerYTarget})
            for (double& c : *corners)
                if (!ReadWhole(s, c)) return false;
    }
    if (v >= BlinkVersion && !ReadInts(s, {&Effect5.Colour, &Effect5.Period, &Effect5.Phase, &Effect5.Mode}))
        return false;
    if (v >= PulseVersion && !ReadInts(s, {&Effect7.ZoomAddX, &Effect7.ZoomAddY, &Effect7.Timer,
                                           &Effect7.Period, &Effect7.RestFrames}))
        return false;
    PicturePatternAnimation& p = PatternAnimation;
    if (v >= PatternAnimationVersion &&
        !ReadInts(s, {&p.First, &p.Last, &p.Timer, &p.Interval, &p.Mode, &p.Current}))
        return false;
    // This group stands after the pattern animation although its version is lower; moving it up
    // would misread saves from version 116 on.
    if (v >= LocationVersion &&
        !ReadInts(s, {&ShownBy[1], &ShownBy[2], &ShownBy[3], &MovedBy[1], &MovedBy[2], &MovedBy[3]}))
        return false;
    if (v >= ShapeVersion && !ReadInts(s, {&ShapeKind, &ShapeParameter, &ShapeFilled})) return false;
    if (v >= LaterEffectsVersion) {
        for (PicturePairEffect* e : {&Effect11, &Effect12})
            if (!ReadInts(s, {&e->ATarget, &e->AStart, &e->BTarget, &e->BStart, &e->Total, &e->Remaining}))
                return false;
        if (!ReadInts(
                s, {&Effect13.Target, &Effect13.Start, &Effect13.Total, &Effect13.Remaining, &DrawOption}) ||
            !ReadInts(s, {&Effect14.Target, &Effect14.Start, &Effect14.Total, &Effect14.Remaining}))
            return false;
    }
    if (v >= MovieVersion) {
        if (!ReadInts(s, {&MoviePosition, &MoviePlaying, &MovieLoops, &MovieVolume, &MovieSpeed}))
            return false;
        // The movie values are only stored here; the flag leaves their use on the graph to a later
        // step. It stays unset when the read above fails.
        MovieRestorePending = 1;
    }
    if (v >= FiltersVersion) {
        std::int32_t filters = 0;
        // Each filter takes at least the 4 bytes of its own count, so a damaged number is refused
        // before the list is sized by it.
        if (!s.ReadInt32(filters) || !s.CheckCount(filters, 4)) return false;
        Filters.assign(static_cast<std::size_t>(filters), {});
        for (auto& filter : Filters) {
            std::int32_t count = 0;
            if (!s.ReadInt32(count) || !s.CheckCount(count, 4)) return false;
            filter.assign(static_cast<std::size_t>(count), 0);
            for (std::int32_t& argument : filter)
                if (!s.ReadInt32(argument)) return false;
            // Filters are applied one by one in their saved order. Without an image, as for a
            // text, they are only kept in the list.
            if (Image != 0) ApplyImageFilter(std::vector<std::int32_t>(filter));
        }
        if (!ReadInts(s, {&MaskFlag, &ScreenshotKind, &Cut, &CutX, &CutWidth, &CutY, &CutHeight}))
            return false;
        // The load measures the whole cell, so the cut size is applied again: a cell 640 wide with
        // a cut of 200 becomes 200. This has to follow the read of the cut values.
        if (Cut) {
            CellWidth = std::min(CellWidth, CutWidth);
            PreviousCellWidth = std::min(PreviousCellWidth, CutWidth);
            CellHeight = std::min(CellHeight, CutHeight);
            PreviousCellHeight = std::min(PreviousCellHeight, CutHeight);
        }
        PreviousAnchor = Anchor;
    }
    // Pictures without a source, and screenshots (not restored from saves), are gone.
    if ((!IsStringPicture && SourceName.empty()) || ScreenshotKind >= 1) Erase();
    return true;
}

bool WritePicturesToSave(const Game_PictureList& list, SaveDataStream& stream) {
    // The count is 16 bits: a list that does not fit is refused whole rather than saved in part.
    const std::size_t count = list.Entries.size();
    if (count > 32767) {
        // The report is tied to the counting pass; a pass with CountOnly clear refuses without a
        // message.
        if (stream.CountOnly)
            ReportDataError(
                1,
                FormatText(
                    TranslateUiText(u"ピクチャが多すぎるためセーブできませんでした（%d枚、%d枚まで）。"),
                    static_cast<int>(count), 32767),
                FormatDataEventLocation(), "");
        stream.WriteRefused = true;
        // A count of 0 keeps the section readable: the reader finds an empty list and not a
        // missing number.
        stream.WriteInt16(0);
        return false;
    }
    stream.WriteInt16(static_cast<std::int16_t>(count));
    for (const Game_PictureEntry& entry : list.Entries) entry.WriteToSave(stream);
    return true;
}

bool ReadPicturesFromSave(Game_PictureList& list, bool reload, SaveDataStream& stream) {
    std::int16_t count = 0;
    if (!stream.ReadInt16(count) || count < 0) return false;
    // A count the rest of the data cannot hold is damage; nothing is sized for it.
    if (!stream.CheckCount(count, PictureSaveMinBytes)) return false;
    // Entries already in the list are read over in place, and added ones start from their
    // defaults.
    list.Entries.resize(static_cast<std::size_t>(count));
    // A short picture does not stop the loop; the stream's flag tells the caller.
    for (Game_PictureEntry& entry : list.Entries) entry.ReadFromSave(reload, stream);
    // Erased pictures are dropped only after all have been read, because their bytes lie in the
    // stream as well.
    list.Entries.erase(std::remove_if(list.Entries.begin(), list.Entries.end(),
                                      [](const Game_PictureEntry& entry) { return entry.Erased != 0; }),
                       list.Entries.end());
    // The removal shifts the entries behind it, so the index is built last.
    RebuildPictureIndex(list);
    return true;
}

// The running game's own list and stream; the overload above does the work for whichever pair it
// is given.
bool WritePicturesToSave() {
    return WritePicturesToSave(g_PictureList, g_SaveDataStream);
}

bool ReadPicturesFromSave(bool reload) {
    return ReadPicturesFromSave(g_PictureList, reload, g_SaveDataStream);
}
