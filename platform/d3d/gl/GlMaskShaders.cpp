// The GLSL of the mask pixel shaders of the Direct3D 11 back end. They run as
// the pixel stage of the rectangle copy: texture 0 is what was drawn (the mask
// screen), texture 1 the mask. A mask value of 0 lets the drawn pixel through
// and any other value drops it, so the target keeps its own pixel there; the
// reverse forms invert that. The plain forms read the mask image's one channel,
// the channel forms channel A, R, G or B (variant 0..3) of a mask graph.
#include "platform/d3d/gl/GlShaderSources.h"

namespace Win32::D3D::Gl {

namespace {

// A channel value below half a step is a mask byte of 0.
std::string MaskSource(const char* channel, bool reverse) {
    std::string text = "uniform sampler2D t0;\n"
                       "uniform sampler2D t1;\n"
                       "in vec2 v_TEXCOORD0;\n"
                       "in vec2 v_TEXCOORD1;\n"
                       "out vec4 o_TARGET0;\n"
                       "void main() {\n"
                       "    bool open = texture(t1, v_TEXCOORD1).";
    text += channel;
    text += " < 0.5 / 255.0;\n";
    text += reverse ? "    if (open) discard;\n" : "    if (!open) discard;\n";
    text += "    o_TARGET0 = texture(t0, v_TEXCOORD0);\n}\n";
    return text;
}

const char* const MaskChannels[4] = {"a", "r", "g", "b"};

} // namespace

std::string MaskPsSource(std::uint32_t variant) {
    return variant == 0 ? MaskSource("r", false) : std::string();
}

std::string MaskReversePsSource(std::uint32_t variant) {
    return variant == 0 ? MaskSource("r", true) : std::string();
}

std::string MaskChannelPsSource(std::uint32_t variant) {
    return variant < 4 ? MaskSource(MaskChannels[variant], false) : std::string();
}

std::string MaskChannelReversePsSource(std::uint32_t variant) {
    return variant < 4 ? MaskSource(MaskChannels[variant], true) : std::string();
}

} // namespace Win32::D3D::Gl
