// The game's mask layer: stamps and fills, logged so that a device loss can rebuild the layer.

#include "world/MaskScreens.h"

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "translation/MessageTranslation.h"

#include "VaMask.h"

#include <algorithm>

Game_MaskScreens g_MaskScreens{false};

Game_MaskScreens::Game_MaskScreens(bool touchLibrary) {
    if (!touchLibrary) return;
    VaVor::DropMaskLayer();
    VaVor::DeleteAllMasks();
}

// The logged fill with 0 empties the log, so the log starts afresh with the new layer.
void Game_MaskScreens::CreateMaskScreen() {
    VaVor::CreateMaskLayer();
    Created = 1;
    LogOperation(-1, 0, 0, 0, std::string());
}

// A failed load is cached as -1 too, so the file is neither tried nor reported again until
// LoadedMasks is cleared.
std::int32_t Game_MaskScreens::MaskOf(const std::string& file) {
    const auto found = LoadedMasks.find(file);
    if (found != LoadedMasks.end()) return found->second;
    const std::int32_t handle = VaVor::LoadMaskImage(file.c_str());
    if (handle == -1) {
        ReportDataError(
            1, TranslateUiText(u"■LoadGraphic error:以下のファイルが見つかりません"),
            WithUnreadableFileNote(file, file),
            TranslateUiText(u"ファイル読み込みエラー　※このままプレイを続行すると強制終了の恐れがあります"));
    }
    LoadedMasks.emplace(file, handle);
    return handle;
}

void Game_MaskScreens::DrawMaskImage(std::int32_t x, std::int32_t y, std::int32_t mode, std::int32_t centred,
                                     const std::string& file) {
    if (!Created) CreateMaskScreen();
    const std::int32_t handle = MaskOf(file);
    // Positions come in unscaled pixels and are scaled before centring. With a scale of 2, (10, 5)
    // and a centred 32 by 32 mask, the stamp goes to (4, -6).
    const std::int64_t scale = g_WindowScale > 0 ? g_WindowScale : 1;
    std::int64_t px = std::int64_t{x} * scale;
    std::int64_t py = std::int64_t{y} * scale;
    if (centred == 1 && handle != -1) {
        int width = 0;
        int height = 0;
        VaVor::MeasureMask(&width, &height, handle);
        px -= width / 2;
        py -= height / 2;
    }
    // A stamp at -20000 is moved to -9998, so its log entry cannot be taken for a fill, which is
    // marked by -9999.
    px = std::clamp<std::int64_t>(px, MaskStampMinX, INT32_MAX);
    py = std::clamp<std::int64_t>(py, INT32_MIN, INT32_MAX);
    // Another mode stamps and logs nothing, though by now the layer exists and the file has been
    // looked up.
    if (mode != 0 && mode != 1) return;
    VaVor::StampMask(static_cast<int>(px), static_cast<int>(py), handle, mode);
    // The log holds the final position, scaled and centred, so the replay stamps it without
    // working it out again.
    LogOperation(1, static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), mode, file);
}

void Game_MaskScreens::Fill(std::int32_t value) {
    if (!Created) CreateMaskScreen();
    VaVor::FillMaskLayer(value);
    LogOperation(-1, 0, 0, value, std::string());
}

void Game_MaskScreens::ReleaseAll() {
    for (const auto& [file, handle] : LoadedMasks)
        if (handle != -1) VaVor::DiscardMask(handle);
    LoadedMasks.clear();
    // The fill also restarts the log, so a later replay does not load the released images again
    // for old stamps.
    if (Created) {
        VaVor::FillMaskLayer(0);
        LogOperation(-1, 0, 0, 0, std::string());
    }
}

void Game_MaskScreens::LogOperation(std::int32_t kind, std::int32_t x, std::int32_t y,
                                    std::int32_t modeOrValue, const std::string& file) {
    if (Logging != 1) return;
    // A fill covers whatever was stamped before it, so the log can shrink to that one entry. Its
    // empty file name keeps OperationLog and FileLog the same length, as the replay pairs them by
    // index.
    if (kind == -1) {
        OperationLog.clear();
        FileLog.clear();
        OperationLog.push_back({MaskFillMarker, -1, modeOrValue});
        FileLog.emplace_back();
    } else if (kind == 1) {
        OperationLog.push_back({x, y, modeOrValue});
        FileLog.push_back(file);
    }
}

void Game_MaskScreens::ReplayAfterDeviceLoss() {
    // Making the layer again switches it on; its use goes back to what it was before the loss, so
    // that what is drawn before the next per-draw switch (a picture's filtered copy, for one) is not
    // drawn through the mask.
    const int inUse = VaVor::ReadMaskLayerActive();
    // Logging must be off before CreateMaskScreen and Fill run, since their logged fills would
    // empty the log that is about to be replayed.
    Logging = 0;
    // The cached handles die with DeleteAllMasks below; forgetting them makes MaskOf load each
    // file again.
    LoadedMasks.clear();
    VaVor::DropMaskLayer();
    VaVor::DeleteAllMasks();
    Created = 0;
    CreateMaskScreen();
    const std::vector<MaskLogEntry> operations = OperationLog;
    const std::vector<std::string> files = FileLog;
    for (std::size_t i = 0; i < operations.size() && i < files.size(); ++i) {
        const MaskLogEntry& entry = operations[i];
        if (entry.X == MaskFillMarker) {
            Fill(entry.ModeOrValue);
            continue;
        }
        const std::int32_t handle = MaskOf(files[i]);
        VaVor::StampMask(entry.X, entry.Y, handle, entry.ModeOrValue);
    }
    VaVor::SetMaskLayerActive(inUse);
    Logging = 1;
}

void SetMaskEnabled(std::int32_t flag) {
    // Without a layer there is nothing to switch. A flag other than -1, 0 and 1 leaves the switch
    // as it is.
    if (!g_MaskScreens.Created) return;
    if (flag == -1 || flag == 0) VaVor::SetMaskLayerActive(0);
    if (flag == 1) VaVor::SetMaskLayerActive(1);
}
