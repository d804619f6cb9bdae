// Test-only stand-ins of operations other branches build, while they are not merged.
#include "VaModelMesh.h"

#include <cstring>

namespace VaVor {

// Returns fixed results for the shader setup and graph functions, but really computes the matrix
// product and packs vertices, 64 bytes a call.
int Model_D3D11_ShaderSetup(MODEL_MESH*, int, int) {
    return 1;
}
// Applies a first, then b, as if both had a fourth row 0, 0, 0, 1; b's column 3 is therefore added
// only to column 3. out must be neither a nor b, whose elements are still read while it is
// written.
MAT34D* MultiplyMatrices34Double(MAT34D* out, const MAT34D* a, const MAT34D* b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = c == 3 ? b->m[r][3] : 0.0;
            for (int k = 0; k < 3; ++k) sum += b->m[r][k] * a->m[k][c];
            out->m[r][c] = sum;
        }
    return out;
}
void WriteModelVertexD3D11(std::uint8_t** cursor, const float* position, const float* normal,
                           const std::uint8_t* diffuse, const std::uint8_t* specular, const float* texCoord0,
                           const float* texCoord1, const float*, const float*, const std::uint8_t*,
                           const float*, const std::uint8_t*, const float*) {
    std::uint8_t* at = *cursor;
    std::memcpy(at, position, 12);
    std::memcpy(at + 12, normal, 12);
    // Bytes 0 and 2 swap: {10, 20, 30, 40} is stored as 30, 20, 10, 40.
    const std::uint8_t d[4] = {diffuse[2], diffuse[1], diffuse[0], diffuse[3]};
    const std::uint8_t s[4] = {specular[2], specular[1], specular[0], specular[3]};
    std::memcpy(at + 24, d, 4);
    std::memcpy(at + 28, s, 4);
    // Each pair is padded with ones to 16 bytes, so the vertex ends at 32 + 16 + 16 = 64.
    const float t0[4] = {texCoord0[0], texCoord0[1], 1, 1}, t1[4] = {texCoord1[0], texCoord1[1], 1, 1};
    std::memcpy(at + 32, t0, 16);
    std::memcpy(at + 48, t1, 16);
    *cursor = at + 64;
}
int MakeModelNoTextureGraphs() {
    return 0;
}
int GetDefaultToonGraph(int) {
    return -1;
}

} // namespace VaVor
