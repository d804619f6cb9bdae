// Compiling and linking the programs of descriptor pairs, once per pair.
#include "platform/d3d/gl/GlPrograms.h"
#include "platform/d3d/gl/GlTexelSteps.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>
#include <utility>

namespace Win32::D3D::Gl {

namespace {

// BindNames and SemanticLocation both read this one table, so the locations linked into a program
// and those given to callers cannot drift apart.
struct SemanticRow {
    const char* Name;
    unsigned Index;
    int Location;
};

// Sixteen locations serve every layout: the second position and the second blend indices and
// weights share the locations of texture coordinates 2 to 4, which no layout with them uses, and the
// point size of Direct3D 9 the binormal's, which no fixed-function draw reads.
const SemanticRow Semantics[] = {
    {"POSITION", 0, 0}, {"COLOR", 0, 1},        {"COLOR", 1, 2},         {"TEXCOORD", 0, 3},
    {"TEXCOORD", 1, 4}, {"TEXCOORD", 2, 5},     {"TEXCOORD", 3, 6},      {"TEXCOORD", 4, 7},
    {"TEXCOORD", 5, 8}, {"TEXCOORD", 6, 9},     {"TEXCOORD", 7, 10},     {"NORMAL", 0, 11},
    {"TANGENT", 0, 12}, {"BINORMAL", 0, 13},    {"BLENDINDICES", 0, 14}, {"BLENDWEIGHT", 0, 15},
    {"POSITION", 1, 5}, {"BLENDINDICES", 1, 6}, {"BLENDWEIGHT", 1, 7},   {"PSIZE", 0, 13},
};

// Goes in front of the template body, because #version has to precede other GLSL code. A
// RasterSign.x of -1 flips the picture vertically and 1 leaves it; depth and w pass through
// unchanged.
const char* const VertexPrologue =
    "#version 330 core\n"
    "layout(std140) uniform ZolkRaster { vec4 RasterSign; };\n"
    "void EmitPosition(vec4 p) { gl_Position = vec4(p.x, p.y * RasterSign.x, p.z, p.w); }\n";
const char* const PixelPrologue = "#version 330 core\n";

// Packs a descriptor into one number: variant in the low 32 bits, family from bit 32, stage from
// bit 48, API from bit 56. Api 9, stage 1, family 2, variant 3 gives 0x0901000200000003. The
// fields stay apart as long as a family fits 16 bits and a stage 8; wider values would make
// different descriptors collide.
std::uint64_t KeyOf(const ShaderDescriptor& d) {
    return static_cast<std::uint64_t>(d.Api) << 56 | static_cast<std::uint64_t>(d.Stage) << 48 |
           static_cast<std::uint64_t>(d.Family) << 32 | d.Variant;
}

// Programs maps vertex and pixel keys to a program, where 0 records a pair that failed. Linked
// counts the successes of Link alone, so programs made through LinkTexts do not show in it.
struct ProgramCache {
    std::map<std::pair<std::uint64_t, std::uint64_t>, GLuint> Programs;
    std::set<std::string> Reported;
    int Linked = 0;
    void (*ReportHook)(const std::string& text) = nullptr;
};

ProgramCache& Cache() {
    static ProgramCache* cache = new ProgramCache; // programs live as long as the context
    return *cache;
}

// The whole text identifies a message, so the same program failing with another log is printed
// again. With a hook set nothing enters Reported, and a message the hook has seen can still reach
// stderr later.
void ReportOnce(const std::string& text) {
    ProgramCache& cache = Cache();
    if (cache.ReportHook != nullptr) {
        cache.ReportHook(text);
        return;
    }
    if (cache.Reported.insert(text).second) std::fprintf(stderr, "GL: %s\n", text.c_str());
}

// An empty text means no template: the family is not listed or the variant is out of range. A
// family with 4 variants accepts 0 to 3.
std::string SourceOf(const ShaderDescriptor& d) {
    const ShaderFamilyEntry* family = FindShaderFamily(d.Api, d.Stage, d.Family);
    if (family == nullptr || d.Variant >= family->Variants) return {};
    return family->Source(d.Variant);
}

// Compiles a whole text; what names the program in the message of a failure.
GLuint CompileText(GLenum kind, const std::string& text, const std::string& what) {
    const char* source = text.c_str();
    const GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint compiled = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        char log[2048] = {};
        gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        ReportOnce(what + " does not compile: " + log);
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint Compile(GLenum kind, const std::string& body, const ShaderDescriptor& d) {
    return CompileText(kind, std::string(kind == GL_VERTEX_SHADER ? VertexPrologue : PixelPrologue) + body,
                       "family " + std::to_string(static_cast<int>(d.Family)) + " variant " +
                           std::to_string(d.Variant));
}

// Binds the names of the templates to the interface's slots.
void BindNames(GLuint program) {
    // Has to happen before LinkProgram, which is when GL applies these bindings. Names the shader
    // lacks have no effect, so the full table can be offered; a_POSITION1 and a_TEXCOORD2 may
    // share location 5 as long as one program does not use both.
    for (const SemanticRow& row : Semantics)
        gl.BindAttribLocation(program, static_cast<GLuint>(row.Location),
                              ("a_" + std::string(row.Name) + std::to_string(row.Index)).c_str());
    for (GLuint target = 0; target < 8; ++target)
        gl.BindFragDataLocation(program, target, ("o_TARGET" + std::to_string(target)).c_str());
}

// Runs after a successful link, since block indices and uniform locations exist only then. A block
// the program lacks yields GL_INVALID_INDEX and is skipped. PsCb3 lands on binding 14 + 3 = 17,
// and PsCb13 on 27, just below RasterBinding.
void BindSlots(GLuint program) {
    for (GLuint slot = 0; slot < 14; ++slot) {
        const GLuint vertexBlock = gl.GetUniformBlockIndex(program, ("VsCb" + std::to_string(slot)).c_str());
        if (vertexBlock != GL_INVALID_INDEX)
            gl.UniformBlockBinding(program, vertexBlock, VertexConstantBinding + slot);
        const GLuint pixelBlock = gl.GetUniformBlockIndex(program, ("PsCb" + std::to_string(slot)).c_str());
        if (pixelBlock != GL_INVALID_INDEX)
            gl.UniformBlockBinding(program, pixelBlock, PixelConstantBinding + slot);
    }
    const GLuint raster = gl.GetUniformBlockIndex(program, "ZolkRaster");
    if (raster != GL_INVALID_INDEX) gl.UniformBlockBinding(program, raster, RasterBinding);
    const GLuint blend = gl.GetUniformBlockIndex(program, "ZolkBlend");
    if (blend != GL_INVALID_INDEX) gl.UniformBlockBinding(program, blend, BlendWeightBinding);
    const GLuint steps = gl.GetUniformBlockIndex(program, "ZolkSteps");
    if (steps != GL_INVALID_INDEX) gl.UniformBlockBinding(program, steps, StepsBinding);
    // Uniform1i writes to the program in use, so this one is made current for the sampler units
    // and the former one put back; otherwise linking would change the caller's program.
    GLint previous = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &previous);
    gl.UseProgram(program);
    for (GLint unit = 0; unit < 16; ++unit) {
        const GLint location = gl.GetUniformLocation(program, ("t" + std::to_string(unit)).c_str());
        if (location >= 0) gl.Uniform1i(location, unit);
    }
    const GLint records = gl.GetUniformLocation(program, "z_Steps");
    if (records >= 0) gl.Uniform1i(records, static_cast<GLint>(StepsUnit));
    gl.UseProgram(static_cast<GLuint>(previous));
}

// Links compiled stages (pixel 0 for the vertex stage alone) and deletes them; 0 when linking fails.
GLuint LinkShaders(GLuint vertexShader, GLuint pixelShader, const std::string& what) {
    const GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vertexShader);
    if (pixelShader != 0) gl.AttachShader(program, pixelShader);
    BindNames(program);
    gl.LinkProgram(program);
    // GL merely marks an attached shader for deletion, so detaching first lets it go at once. This
    // happens whether or not the link worked, so callers must not use or delete the shaders
    // afterwards.
    gl.DetachShader(program, vertexShader);
    gl.DeleteShader(vertexShader);
    if (pixelShader != 0) {
        gl.DetachShader(program, pixelShader);
        gl.DeleteShader(pixelShader);
    }
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[2048] = {};
        gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
        ReportOnce(what + " does not link: " + log);
        gl.DeleteProgram(program);
        return 0;
    }
    BindSlots(program);
    return program;
}

GLuint Link(const ShaderDescriptor& vertex, const ShaderDescriptor* pixel) {
    // Both texts are fetched before anything is compiled, so a missing template returns with no GL
    // object to release.
    const std::string vertexBody = SourceOf(vertex);
    if (vertexBody.empty()) {
        ReportOnce("no template for vertex family " + std::to_string(static_cast<int>(vertex.Family)) +
                   " variant " + std::to_string(vertex.Variant));
        return 0;
    }
    std::string pixelBody;
    if (pixel != nullptr) {
        pixelBody = SourceOf(*pixel);
        if (pixelBody.empty()) {
            ReportOnce("no template for pixel family " + std::to_string(static_cast<int>(pixel->Family)) +
                       " variant " + std::to_string(pixel->Variant));
            return 0;
        }
    }
    // Both stages are compiled even if the first fails, so one attempt reports the errors of both.
    const GLuint vertexShader = Compile(GL_VERTEX_SHADER, vertexBody, vertex);
    const GLuint pixelShader = pixel != nullptr ? Compile(GL_FRAGMENT_SHADER, pixelBody, *pixel) : 0;
    if (vertexShader == 0 || (pixel != nullptr && pixelShader == 0)) {
        if (vertexShader != 0) gl.DeleteShader(vertexShader);
        if (pixelShader != 0) gl.DeleteShader(pixelShader);
        return 0;
    }
    const GLuint program = LinkShaders(
        vertexShader, pixelShader,
        "vertex family " + std::to_string(static_cast<int>(vertex.Family)) + " with pixel family " +
            std::to_string(pixel != nullptr ? static_cast<int>(pixel->Family) : 0));
    if (program != 0) ++Cache().Linked;
    return program;
}

} // namespace

const char* VertexPrologueText() {
    return VertexPrologue;
}

// Adds no prologue, so each text must bring its own #version line. Nothing is cached here: each
// call compiles anew, and keeping the program is up to the caller.
GLuint LinkTexts(const std::string& vertexText, const std::string& pixelText, const std::string& what) {
    const GLuint vertexShader = CompileText(GL_VERTEX_SHADER, vertexText, what + " (vertex stage)");
    const GLuint pixelShader = CompileText(GL_FRAGMENT_SHADER, pixelText, what + " (pixel stage)");
    if (vertexShader == 0 || pixelShader == 0) {
        if (vertexShader != 0) gl.DeleteShader(vertexShader);
        if (pixelShader != 0) gl.DeleteShader(pixelShader);
        return 0;
    }
    return LinkShaders(vertexShader, pixelShader, what);
}

void ReportProgramOnce(const std::string& text) {
    ReportOnce(text);
}

int SemanticLocation(const char* semantic, unsigned index) {
    for (const SemanticRow& row : Semantics)
        if (row.Index == index && strcasecmp(row.Name, semantic) == 0) return row.Location;
    return -1;
}

// A known pair costs a map lookup; a new one is compiled and linked inside this call. Callers must
// be ready for 0 and must not delete the program, as the cache hands out the same one again.
GLuint ProgramFor(const ShaderDescriptor& vertex, const ShaderDescriptor* pixel) {
    ProgramCache& cache = Cache();
    const std::pair key{KeyOf(vertex), pixel != nullptr ? KeyOf(*pixel) : 0};
    const auto found = cache.Programs.find(key);
    if (found != cache.Programs.end()) return found->second;
    const GLuint program = Link(vertex, pixel);
    cache.Programs.emplace(key, program); // a failed pair is not tried again
    return program;
}

int LinkedProgramCount() {
    return Cache().Linked;
}

namespace Testing {

void SetProgramReportHook(void (*hook)(const std::string& text)) {
    Cache().ReportHook = hook;
}

} // namespace Testing

} // namespace Win32::D3D::Gl
