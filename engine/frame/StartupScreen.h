#pragma once

// The start-up screen (a background image with a gauge that fills from left to right, with
// optional fades) and the loading title (the window caption with a four-square gauge), both
// driven by the numbers that start-up and title processing pass at fixed points.

#include <string>

class BasicGameInfo;

// DrawStartupGauge values with a meaning of their own.
inline constexpr int kStartupGaugeLoad = -1000;
inline constexpr int kStartupGaugeRelease = -999;

struct StartupScreenState {
    int BackgroundGraph = -1;
    int BackgroundWidth = 0;
    int BackgroundHeight = 0;
    int GaugeGraph = -1;
    int GaugeWidth = 0;
    int GaugeHeight = 0;
    int GaugeBlend = 0;     // 0 alpha, 1 additive ("<LIGHT>" in the gauge image's name; stays set)
    int TitleGaugeFlag = 0; // 1 once a caption template that shows the gauge is in use (stays set)
};

extern StartupScreenState g_StartupScreen;

// v = -1000 loads the images, -999 releases them, -100 .. 199 draws one picture of the
// start-up screen; other values do nothing.
void DrawStartupGauge(int v);

// Stage -1 sets the start caption; stages 0 to 4 the loading caption with that many filled
// squares.
void UpdateWindowTitle(int stage);

// The gauge's filled width for v (0 .. 199) and a gauge image gaugeWidth pixels wide.
int StartupGaugeFillWidth(int v, int gaugeWidth);

// The opacity of the black overlay for v and the fade bits (bit 0 fade in, bit 1 fade out);
// -1 when no overlay is drawn.
int StartupFadeOpacity(int v, int fadeBits);

// The caption UpdateWindowTitle sets for stage from info's templates; softMode is the
// settings file's SoftModeFlag; titleGaugeFlag is read and updated.
std::string BuildStartupCaption(int stage, const BasicGameInfo& info, int softMode, int& titleGaugeFlag);
