// Texel stepping of 2D draws on GL (GlTexelSteps.h).
#include "platform/d3d/gl/GlTexelSteps.h"

#include "platform/d3d/gl/GlResources.h"

#include <cstring>
#include <vector>

namespace Win32::D3D::Gl {

namespace {

struct StepsState {
    NotedSteppings Noted;
    bool Made = false;
    GLuint Flags[2] = {}; // the ZolkSteps block off and on
    GLuint Records = 0;   // the buffer of records
    GLuint RecordTexture = 0;
    int Bound = -1; // which block is bound
    std::vector<std::int32_t> Scratch;
};

StepsState& State() {
    static auto* state = new StepsState; // GL objects of the context's life
    return *state;
}

void Make(StepsState& s) {
    s.Made = true;
    gl.GenBuffers(2, s.Flags);
    for (int i = 0; i < 2; ++i) {
        const std::int32_t on[4] = {i, 0, 0, 0};
        gl.BindBuffer(GL_UNIFORM_BUFFER, s.Flags[i]);
        gl.BufferData(GL_UNIFORM_BUFFER, sizeof on, on, GL_STATIC_DRAW);
    }
    gl.GenBuffers(1, &s.Records);
    gl.BindBuffer(GL_TEXTURE_BUFFER, s.Records);
    const std::int32_t none[4] = {};
    gl.BufferData(GL_TEXTURE_BUFFER, sizeof none, none, GL_STREAM_DRAW);
    gl.GenTextures(1, &s.RecordTexture);
    SelectUnit(StepsUnit);
    gl.BindTexture(GL_TEXTURE_BUFFER, s.RecordTexture);
    gl.TexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32I, s.Records);
}

void BindFlag(StepsState& s, int on) {
    if (!s.Made) Make(s);
    // Other code may have used the binding point's neighbours, never this one: bind once per change.
    if (s.Bound == on) return;
    gl.BindBufferBase(GL_UNIFORM_BUFFER, StepsBinding, s.Flags[on]);
    s.Bound = on;
}

TriangleCorners CornersAt(const DrawnVertices& v, std::size_t first) {
    TriangleCorners c{};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t* at = v.Data + (first + k) * v.Stride;
        std::memcpy(&c[4 * k], at + v.PositionOffset, 2 * sizeof(float));
        std::memcpy(&c[4 * k + 2], at + v.TexOffset, 2 * sizeof(float));
    }
    return c;
}

} // namespace

void NoteSteps(const TriangleCorners& corners, const TexelStepping& stepping) {
    State().Noted.Note(corners, stepping);
}

void ForgetSteps() {
    State().Noted.Clear();
}

void UseStepsForDraw(const DrawnVertices& v) {
    StepsState& s = State();
    const std::size_t triangles = v.Count / 3;
    if (s.Noted.Empty() || v.Data == nullptr || triangles == 0) {
        BindFlag(s, 0);
        return;
    }
    std::vector<std::int32_t>& records = s.Scratch;
    records.assign(triangles * 16, 0);
    bool any = false;
    // From the last triangle to the first, so that the newest notes go with the draw's triangles.
    for (std::size_t t = triangles; t-- > 0;) {
        const TexelStepping* found = s.Noted.TakeLast(CornersAt(v, 3 * t));
        if (found == nullptr) continue;
        const TexelStepping& p = *found;
        const std::int32_t record[16] = {
            p.U0,   p.DuDx,  p.DuDy, p.V0,     p.DvDx,    p.DvDy,    p.X0, p.Y0,
            p.Left, p.Right, p.Top,  p.Bottom, p.OffsetX, p.OffsetY, 1,    p.Filtered ? 1 : 0};
        std::memcpy(&records[16 * t], record, sizeof record);
        any = true;
    }
    // Whatever this draw did not take belongs to no later draw.
    s.Noted.Clear();
    if (!any) {
        BindFlag(s, 0);
        return;
    }
    BindFlag(s, 1);
    gl.BindBuffer(GL_TEXTURE_BUFFER, s.Records);
    gl.BufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(records.size() * sizeof(std::int32_t)),
                  records.data(), GL_STREAM_DRAW);
    SelectUnit(StepsUnit);
    gl.BindTexture(GL_TEXTURE_BUFFER, s.RecordTexture);
}

std::string TexelStepsSource() {
    // The pixel's target coordinates are those of gl_FragCoord: the raster mode puts the target's
    // first row at window row 0.
    return "layout(std140) uniform ZolkSteps { ivec4 StepsOn; };\n"
           "uniform isamplerBuffer z_Steps;\n"
           "vec4 SteppedTexel(sampler2D t, vec2 uv) {\n"
           "    if (StepsOn.x == 0) return texture(t, uv);\n"
           "    int base = gl_PrimitiveID * 4;\n"
           "    ivec4 r3 = texelFetch(z_Steps, base + 3);\n"
           "    if (r3.z == 0) return texture(t, uv);\n"
           "    ivec4 r0 = texelFetch(z_Steps, base), r1 = texelFetch(z_Steps, base + 1);\n"
           "    ivec4 r2 = texelFetch(z_Steps, base + 2);\n"
           "    ivec2 p = ivec2(floor(gl_FragCoord.xy));\n"
           "    uint dx = uint(p.x - r1.z), dy = uint(p.y - r1.w);\n"
           "    int u = int(uint(r0.x) + dx * uint(r0.y) + dy * uint(r0.z));\n"
           "    int v = int(uint(r0.w) + dx * uint(r1.x) + dy * uint(r1.y));\n"
           "    int column = u >> 18, row = v >> 18;\n"
           "    if (column < r2.x || column >= r2.y || row < r2.z || row >= r2.w) discard;\n"
           "    if (r3.w != 0) return texture(t, uv);\n"
           "    return texelFetch(t, ivec2(column + r3.x, row + r3.y), 0);\n"
           "}\n";
}

} // namespace Win32::D3D::Gl
