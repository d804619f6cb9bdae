// Screen filters and screen captures of the system state. While a filter is on, the frame is
// drawn into the filter screen, filtered after the map scene (the map set) and at the end of the
// frame (the screen set), and copied to the back screen. The captures keep a copy of the draw
// target for the pictures that show the map or the screen.

#include "world/SystemState.h"

#include "core/RunValues.h"

#include "VaGraphics.h"
#include "images/filters/GraphFilter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A running blur tween is applied at most at this amount (hundredths of the library's blur
// parameter); above the wide-kernel amount the 16-pixel kernel is used, else the 8-pixel one.
constexpr std::int64_t BlurTweenCap = 1600;
constexpr std::int64_t BlurWideAmount = 800;
constexpr std::int32_t BlurWideTarget = 8;
constexpr int BlurNarrowKernel = 8;
constexpr int BlurWideKernel = 16;
// Hue types of the HSB filter.
constexpr int HueOffset = 0;
constexpr int HueAbsolute = 1;
constexpr std::int64_t FullTurn = 360;

int ToInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// a × b ÷ max(d, 1) toward zero, wide enough for any values a save may hold.
std::int64_t ScaledBy(std::int64_t a, std::int64_t b, std::int64_t d) {
    const __int128 value = static_cast<__int128>(a) * b / std::max<std::int64_t>(d, 1);
    return static_cast<std::int64_t>(std::clamp<__int128>(value, std::numeric_limits<std::int64_t>::min() / 2,
                                                          std::numeric_limits<std::int64_t>::max() / 2));
}

// The tween rule: target + (start - target) × time left ÷ max(duration, 1).
std::int64_t Tweened(std::int32_t start, std::int32_t target, std::int32_t timeLeft, std::int32_t duration) {
    return std::int64_t{target} + ScaledBy(std::int64_t{start} - target, timeLeft, duration);
}

// The hue brought into -180..180 (hue offset) or 0..360 (absolute hue) by whole turns.
std::int64_t NormaliseHue(std::int64_t hue, int mode) {
    const std::int64_t low = mode == HueAbsolute ? 0 : -FullTurn / 2;
    const std::int64_t high = low + FullTurn;
    if (hue > high) hue -= (hue - high + FullTurn - 1) / FullTurn * FullTurn;
    if (hue < low) hue += (low - hue + FullTurn - 1) / FullTurn * FullTurn;
    return hue;
}

// Starts an HSB change of a set from its values in force.
void StartHsbChange(FilterSet& set, int a, int b, int c, int frames) {
    for (std::size_t k = 0; k < 3; ++k)
        set[FilterHsbStartHue + k] = ToInt(Tweened(set[FilterHsbStartHue + k], set[FilterHsbTargetHue + k],
                                                   set[FilterHsbTimeLeft], set[FilterHsbDuration]));
    set[FilterHsbTargetHue] = a;
    set[FilterHsbTargetSaturation] = b;
    set[FilterHsbTargetBrightness] = c;
    set[FilterHsbTimeLeft] = frames;
    set[FilterHsbDuration] = frames;
}

void StartBlurChange(FilterSet& set, int amount, int frames) {
    set[FilterBlurStart] = ToInt(Tweened(set[FilterBlurStart], set[FilterBlurTarget], set[FilterBlurTimeLeft],
                                         set[FilterBlurDuration]));
    set[FilterBlurTarget] = amount;
    set[FilterBlurTimeLeft] = frames;
    set[FilterBlurDuration] = frames;
}

void DiscardGraphHandle(std::int32_t& graph) {
    if (graph >= 0) VaVor::DiscardGraph(graph);
    graph = -1;
}

void DiscardSoftImageHandle(std::int32_t& image) {
    if (image >= 0) VaVor::DiscardSoftImage(image);
    image = -1;
}

// One capture: the draw target copied into the soft image and a new graph made from it. 1 when a
// graph was made.
int TakeCapture(std::int32_t& image, std::int32_t& graph, std::int32_t& requested, std::int32_t& taken) {
    if (graph != -1 && !(requested != 0 && taken == 0)) return 0;
    if (!CopyScreenToSoftImage(image)) return 0;
    DiscardGraphHandle(graph);
    graph = VaVor::MakeGraphFromSoftImage(image);
    if (graph < 0) graph = -1;
    requested = 0;
    taken = 1;
    return graph >= 0 ? 1 : 0;
}

void RebuildCaptureGraph(std::int32_t image, std::int32_t& graph) {
    VaVor::BASEIMAGE* pixels = VaVor::LookupSoftImage(image);
    if (pixels == nullptr) return;
    // A capture graph that is still there takes the capture again in place (a graph of another size
    // refuses it): pictures, the image cache and their cells hold its handle, which a new graph would
    // leave pointing at nothing.
    if (graph >= 0) {
        VaVor::GRAPHLOADOPTIONS options;
        VaVor::InitGraphLoadOptions(&options);
        if (VaVor::MakeGraphFromBaseImageWithOptions(&options, 1, graph, pixels, nullptr, 1, 0, 0, 0) == 0)
            return;
    }
    DiscardGraphHandle(graph);
    graph = VaVor::MakeGraphFromSoftImage(image);
    if (graph < 0) graph = -1;
}

// The passes of a plan on the filter screen: HSB first, then the blur.
void ApplyPlan(const ScreenFilterPlan& plan, int graph) {
    if (plan.Hsb)
        VaVor::ApplyGraphFilter(graph, VaVor::GraphFilterHsb, plan.HsbMode, plan.Hue, plan.Saturation,
                                plan.Brightness);
    if (plan.Blur) VaVor::ApplyGraphFilter(graph, VaVor::GraphFilterGauss, plan.BlurKernel, plan.BlurAmount);
}

} // namespace

bool CopyScreenToSoftImage(std::int32_t& image) {
    const VaVor::BASEIMAGE* pixels = VaVor::LookupSoftImage(image);
    if (pixels == nullptr || pixels->Width != g_ScreenWidth || pixels->Height != g_ScreenHeight) {
        DiscardSoftImageHandle(image);
        image = VaVor::MakeSoftImage(g_ScreenWidth, g_ScreenHeight);
        if (image < 0) {
            image = -1;
            return false;
        }
    }
    return VaVor::CopyDrawTargetToSoftImage(0, 0, g_ScreenWidth, g_ScreenHeight, image) == 0;
}

ScreenFilterPlan PlanScreenFilters(const FilterSet& set, int hsbMode) {
    ScreenFilterPlan plan;
    // HSB: a change set this frame, or an instant one, applies its target (in hue-offset mode only
    // once it is due and when it changes anything); otherwise the tweened values.
    const std::int32_t hsbLeft = set[FilterHsbTimeLeft];
    std::int64_t hsb[3];
    if (hsbLeft == set[FilterHsbDuration]) {
        const bool neutral = set[FilterHsbTargetHue] == 0 && set[FilterHsbTargetSaturation] == 0 &&
                             set[FilterHsbTargetBrightness] == 0;
        plan.Hsb = hsbMode == HueAbsolute || (hsbLeft <= 0 && !neutral);
        for (std::size_t k = 0; k < 3; ++k) hsb[k] = set[FilterHsbTargetHue + k];
    } else {
        plan.Hsb = true;
        for (std::size_t k = 0; k < 3; ++k)
            hsb[k] = Tweened(set[FilterHsbStartHue + k], set[FilterHsbTargetHue + k], hsbLeft,
                             set[FilterHsbDuration]);
    }
    plan.HsbMode = hsbMode;
    plan.Hue = ToInt(NormaliseHue(hsb[0], hsbMode));
    plan.Saturation = ToInt(hsb[1]);
    plan.Brightness = ToInt(hsb[2]);

    // Blur: an instant change applies its whole amount, a running tween at most the cap.
    const std::int32_t blurLeft = set[FilterBlurTimeLeft];
    const std::int32_t target = set[FilterBlurTarget];
    std::int64_t amount = 0;
    if (blurLeft == set[FilterBlurDuration]) {
        plan.Blur = blurLeft <= 0 && target != 0;
        amount = std::int64_t{target} * 100;
        plan.BlurKernel = target > BlurWideTarget ? BlurWideKernel : BlurNarrowKernel;
    } else {
        plan.Blur = true;
        amount = std::int64_t{target} * 100 + ScaledBy((std::int64_t{set[FilterBlurStart]} - target) * 100,
                                                       blurLeft, set[FilterBlurDuration]);
        amount = std::min(amount, BlurTweenCap);
        plan.BlurKernel = amount > BlurWideAmount ? BlurWideKernel : BlurNarrowKernel;
    }
    plan.BlurAmount = ToInt(amount);
    return plan;
}

void Game_SystemState::SetScreenEffect(int kind, int a, int b, int c, int frames) {
    switch (kind) {
    case -1:
        FiltersOn = 0;
        MapFilters.fill(0);
        ScreenFilters.fill(0);
        return;
    case 1:
    case 2:
        StartHsbChange(MapFilters, a, b, c, frames);
        MapHsbMode = kind == 1 ? HueOffset : HueAbsolute;
        break;
    case 3:
        StartBlurChange(MapFilters, a, frames);
        break;
    case 6:
    case 7:
        StartHsbChange(ScreenFilters, a, b, c, frames);
        ScreenHsbMode = kind == 6 ? HueOffset : HueAbsolute;
        break;
    case 8:
        StartBlurChange(ScreenFilters, a, frames);
        break;
    default:
        break;
    }
    CreateFilterScreen();
    FiltersOn = 1;
}

void Game_SystemState::CreateFilterScreen() {
    if (FilterScreen != -1) return;
    FilterScreen = VaVor::CreateRenderTargetGraph(g_ScreenWidth, g_ScreenHeight, 0);
    if (FilterScreen < 0) FilterScreen = -1;
}

void Game_SystemState::ApplyScreenFilters(int stage) {
    // A filter screen that could not be made (or is gone) is never a target: the frame is then
    // drawn to the back screen unfiltered.
    const bool filtered = FiltersOn == 1 && FilterScreen >= 0 && VaVor::IsGraphHandleValid(FilterScreen) == 1;
    switch (stage) {
    case 0:
        if (!filtered || VaVor::SelectDrawTarget(FilterScreen) < 0)
            VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        return;
    case 1:
        if (!filtered) return;
        ApplyPlan(PlanScreenFilters(MapFilters, MapHsbMode), FilterScreen);
        return;
    case 2:
        if (!filtered) return;
        ApplyPlan(PlanScreenFilters(ScreenFilters, ScreenHsbMode), FilterScreen);
        VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        // The finished frame replaces the back screen whatever blend the frame's last drawing left.
        VaVor::ChooseBlendMode(0, 255);
        VaVor::SetDrawTint(255, 255, 255);
        VaVor::PaintGraph(0, 0, FilterScreen, 0);
        return;
    default:
        return;
    }
}

int Game_SystemState::CaptureScreenForPicture(int kind) {
    switch (kind) {
    case 1:
        return TakeCapture(MapCaptureImage, MapCaptureGraph, MapCaptureRequested, MapCapturedThisFrame);
    case 2:
        return TakeCapture(ScreenCaptureImage, ScreenCaptureGraph, ScreenCaptureRequested,
                           ScreenCapturedThisFrame);
    case 99:
        RebuildCaptureGraph(MapCaptureImage, MapCaptureGraph);
        RebuildCaptureGraph(ScreenCaptureImage, ScreenCaptureGraph);
        return 0;
    default:
        return 0;
    }
}

void Game_SystemState::ReleaseScreenGraphs() {
    DiscardGraphHandle(FilterScreen);
    DiscardGraphHandle(MapCaptureGraph);
    DiscardGraphHandle(ScreenCaptureGraph);
    DiscardSoftImageHandle(MapCaptureImage);
    DiscardSoftImageHandle(ScreenCaptureImage);
}
