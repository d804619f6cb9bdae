#pragma once

// The game's use of the library's one mask layer: mask images stamped into it or fills, every
// change logged so that the layer can be rebuilt after a graphics device loss, and the per-draw
// switch the drawing code uses.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The logged x of a fill; stamps never go below MaskStampMinX.
inline constexpr std::int32_t MaskFillMarker = -9999;
inline constexpr std::int32_t MaskStampMinX = -9998;

struct MaskLogEntry {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t ModeOrValue = 0;
};

class Game_MaskScreens {
public:
    // 1 once the mask layer exists.
    std::int32_t Created = 0;
    // Every mask image loaded, -1 for a file that failed.
    std::map<std::string, std::int32_t> LoadedMasks;
    std::vector<MaskLogEntry> OperationLog;
    std::vector<std::string> FileLog;
    // Operations are logged while 1.
    std::int32_t Logging = 1;

    // Drops the library's mask layer and every mask image (the process-wide instance, built
    // before the library starts, passes false).
    explicit Game_MaskScreens(bool touchLibrary = true);
    void CreateMaskScreen();
    void DrawMaskImage(std::int32_t x, std::int32_t y, std::int32_t mode, std::int32_t centred,
                       const std::string& file);
    void Fill(std::int32_t value);
    // Deletes the loaded mask images and clears the layer.
    void ReleaseAll();
    // kind -1 a fill, 1 a stamp.
    void LogOperation(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t modeOrValue,
                      const std::string& file);
    void ReplayAfterDeviceLoss();

private:
    // The mask handle of the file, loaded (and reported once when it fails) on first use.
    std::int32_t MaskOf(const std::string& file);
};

extern Game_MaskScreens g_MaskScreens;

// Switches the mask layer's effect on (1) or off (0 or -1) for the following drawing.
void SetMaskEnabled(std::int32_t flag);
