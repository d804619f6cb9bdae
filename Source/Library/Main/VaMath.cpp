// Matrix and vector math: row vectors, row-major matrices, left-handed view
// and projection. Each precision computes in its own type.
#include "VaMath.h"

#include "VaBase.h"

#include <cmath>

namespace VaVor {

// Builds, combines and inverts matrices and applies them to vectors. A vector multiplies from the
// left, so in a product the first matrix acts first, and a 4x4 matrix keeps its translation in row
// 3. The 3x4 form is the transpose without the constant column; ExpandMatrix34Float and
// CompactMatrixDouble convert between the two. Two pieces of state are shared: this flag tells
// ExpandMatrix34 which precision its pointer holds, and the projection screen size supplies the
// aspect when a projection is asked for with a negative one. Inversion and the projections return
// -1 for degenerate input and leave the output untouched.
int UseDoublePrecisionMatrices = 0;

namespace {

// The projection screen size; 0 means unset.
int ProjectionScreenWidth = 0;
int ProjectionScreenHeight = 0;

// An absolute limit, so it also refuses small uniform scales: 0.001 on three axes has the
// determinant 1e-9.
constexpr double DeterminantLimit = 1e-7;
constexpr double DepthRangeLimit = 1e-4;
constexpr double SineLimit = 1e-4;
constexpr double DefaultAspect = 0.75;
// Compared with the squared length, so it stands for a normal of about 3.2e-5.
constexpr double PlaneNormalLimit = 1e-9;
// Also compared with the squared length: a vector of length 0.0003 gives 9e-8 and counts as too
// short.
constexpr float VectorLengthLimit = 1e-7f;

template <typename Matrix> void SetIdentity(Matrix* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1 : 0;
}

// The local product lets out be the same matrix as a or b.
template <typename Matrix> void Multiply(Matrix* out, const Matrix* a, const Matrix* b) {
    Matrix product;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            product.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] +
                              a->m[r][3] * b->m[3][c];
    *out = product;
}

// The adjugate divided by the determinant.
template <typename T, typename Matrix> int Invert(Matrix* out, const Matrix* matrix) {
    // The elements are addressed flat: m[4 * r + c] is row r, column c.
    const T* m = &matrix->m[0][0];
    T inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Elements 0, 4, 8 and 12 of inv are the cofactors of the first row of m, so expanding along
    // that row reuses them.
    T determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (determinant > -DeterminantLimit && determinant < DeterminantLimit) return -1;
    T* o = &out->m[0][0];
    // Written after the determinant test and from a local array, so a failure leaves out alone and
    // inverting in place works.
    for (int i = 0; i < 16; ++i) o[i] = inv[i] / determinant;
    return 0;
}

// The aspect is height over width: a 1920 x 1080 screen gives 0.5625. A negative argument asks for
// this default, while 0 is passed on as it is.
double DefaultedAspect(double aspect) {
    if (aspect >= 0.0) return aspect;
    if (ProjectionScreenWidth == 0 || ProjectionScreenHeight == 0) return DefaultAspect;
    return static_cast<double>(ProjectionScreenHeight) / static_cast<double>(ProjectionScreenWidth);
}

double Dot(const VEC3D& a, const VEC3D& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

int SetIdentityMatrix(MAT4F* out) {
    SetIdentity(out);
    return 0;
}

int SetIdentityMatrixDouble(MAT4D* out) {
    SetIdentity(out);
    return 0;
}

int ConvertMatrixDoubleToFloat(MAT4F* out, const MAT4D* matrix) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = static_cast<float>(matrix->m[r][c]);
    return 0;
}

int ConvertMatrixFloatToDouble(MAT4D* out, const MAT4F* matrix) {
    MAT4D result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) result.m[r][c] = matrix->m[r][c];
    *out = result;
    return 0;
}

// A null out is accepted and still gives 0; a and b must be valid when out is set.
int MultiplyMatrices(MAT4F* out, const MAT4F* a, const MAT4F* b) {
    if (out) Multiply(out, a, b);
    return 0;
}

int MultiplyMatricesDouble(MAT4D* out, const MAT4D* a, const MAT4D* b) {
    if (out) Multiply(out, a, b);
    return 0;
}

int InvertMatrix(MAT4F* out, const MAT4F* matrix) {
    return Invert<float>(out, matrix);
}

int InvertMatrixDouble(MAT4D* out, const MAT4D* matrix) {
    return Invert<double>(out, matrix);
}

int TransposeMatrix(MAT4F* out, const MAT4F* matrix) {
    MAT4F result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) result.m[r][c] = matrix->m[c][r];
    *out = result;
    return 0;
}

int MakeLookAtMatrixDouble(MAT4D* out, const VEC3D* eye, const VEC3D* target, const VEC3D* up) {
    VEC3D f, r, u;
    SubtractVectorsDouble(&f, target, eye);
    // The operand order makes the view left-handed: up (0, 1, 0) and forward (0, 0, 1) give right
    // (1, 0, 0).
    CrossVectorsDouble(&r, up, &f);
    CrossVectorsDouble(&u, &f, &r);
    // Normalising in place works because the result is built before it is stored. If up is
    // parallel to the view direction, the right and up axes stay zero and the matrix cannot be
    // inverted.
    NormalizeVectorDouble(&f, &f);
    NormalizeVectorDouble(&r, &r);
    NormalizeVectorDouble(&u, &u);
    MAT4D result;
    result.m[0][0] = r.x;
    result.m[0][1] = u.x;
    result.m[0][2] = f.x;
    result.m[0][3] = 0.0;
    result.m[1][0] = r.y;
    result.m[1][1] = u.y;
    result.m[1][2] = f.y;
    result.m[1][3] = 0.0;
    result.m[2][0] = r.z;
    result.m[2][1] = u.z;
    result.m[2][2] = f.z;
    result.m[2][3] = 0.0;
    // Moves the eye to the origin: with the eye at (0, 0, -5) looking along +z, this row ends with
    // z = 5, so the world origin lies 5 in front.
    result.m[3][0] = -Dot(r, *eye);
    result.m[3][1] = -Dot(u, *eye);
    result.m[3][2] = -Dot(f, *eye);
    result.m[3][3] = 1.0;
    *out = result;
    return 0;
}

int MakePerspectiveMatrixDouble(MAT4D* out, double fieldOfView, double nearZ, double farZ, double aspect) {
    aspect = DefaultedAspect(aspect);
    double sine, cosine;
    SinCosD(fieldOfView / 2.0, &sine, &cosine);
    if (std::fabs(farZ - nearZ) < DepthRangeLimit || std::fabs(sine) < SineLimit) return -1;
    // The cotangent of half the angle: a full angle of 60 degrees gives about 1.732.
    double yScale = cosine / sine;
    MAT4D result{};
    result.m[0][0] = aspect * yScale;
    result.m[1][1] = yScale;
    // After division by w, which the 1.0 below sets to z, depth runs from 0 to 1. With near 1 and
    // far 101 the terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101 / 101 = 1.
    result.m[2][2] = farZ / (farZ - nearZ);
    result.m[2][3] = 1.0;
    result.m[3][2] = -nearZ * farZ / (farZ - nearZ);
    *out = result;
    return 0;
}

int MakeOrthoMatrixDouble(MAT4D* out, double height, double nearZ, double farZ, double aspect) {
    aspect = DefaultedAspect(aspect);
    if (std::fabs(nearZ - farZ) < DepthRangeLimit) return -1;
    MAT4D result{};
    result.m[0][0] = 2.0 * aspect / height;
    result.m[1][1] = 2.0 / height;
    // Depth is linear here and w stays 1: near 10 and far 110 give 0.01 and -0.1, so z = 10
    // becomes 0 and z = 110 becomes 1.
    result.m[2][2] = 1.0 / (farZ - nearZ);
    result.m[3][2] = nearZ / (nearZ - farZ);
    result.m[3][3] = 1.0;
    *out = result;
    return 0;
}

int MakeViewportMatrixDouble(MAT4D* out, double centreX, double centreY, double width, double height) {
    MAT4D result{};
    result.m[0][0] = width / 2.0;
    // Negative because y points down on the screen: with height 480 and centreY 240, y = 1 lands
    // on row 0 and y = -1 on 480.
    result.m[1][1] = -height / 2.0;
    result.m[2][2] = 1.0;
    result.m[3][3] = 1.0;
    result.m[3][0] = centreX;
    result.m[3][1] = centreY;
    *out = result;
    return 0;
}

int SetProjectionScreenSize(int width, int height) {
    ProjectionScreenWidth = width;
    ProjectionScreenHeight = height;
    return height;
}

// The plane satisfies a * x + b * y + c * z + d = 0 and the normal need not have unit length:
// point (0, 3, 0) with normal (0, 2, 0) gives b = 1 and d = -6 / 2 = -3. A normal that is too
// short sets all four values to -1.
PLANED* MakePlaneDouble(PLANED* out, const VEC3D* point, const VEC3D* normal) {
    double squared = Dot(*normal, *normal);
    if (squared < PlaneNormalLimit) {
        out->a = out->b = out->c = out->d = -1.0;
        return out;
    }
    double length = SquareRootD(squared);
    PLANED result;
    result.a = normal->x / length;
    result.b = normal->y / length;
    result.c = normal->z / length;
    result.d = -Dot(*point, *normal) / length;
    *out = result;
    return out;
}

// A vector that is too short gives (-1, -1, -1), which is not a unit vector, whereas
// NormalizeVectorDouble gives zero for a zero vector.
VEC3F NormalizeVector(VEC3F v) {
    float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (squared < VectorLengthLimit) return VEC3F{-1.0f, -1.0f, -1.0f};
    float length = SquareRootF(squared);
    return VEC3F{v.x / length, v.y / length, v.z / length};
}

float GetVectorLength(VEC3F v) {
    float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (squared < VectorLengthLimit) return 0.0f;
    return SquareRootF(squared);
}

float DotVectors(VEC3F a, VEC3F b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

int NormalizeVectorDouble(VEC3D* out, const VEC3D* v) {
    double length = SquareRootD(Dot(*v, *v));
    // A zero vector has no direction: it stays zero instead of turning into NaN.
    if (length == 0.0) {
        *out = VEC3D{0.0, 0.0, 0.0};
        return 0;
    }
    *out = VEC3D{v->x / length, v->y / length, v->z / length};
    return 0;
}

// The right side is complete before the assignment, so out may be a or b.
int CrossVectorsDouble(VEC3D* out, const VEC3D* a, const VEC3D* b) {
    *out = VEC3D{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

int SubtractVectorsDouble(VEC3D* out, const VEC3D* a, const VEC3D* b) {
    *out = VEC3D{a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

// With w = 1 the translation in row 3 applies in full, with w = 0 not at all. No division by the
// fourth component takes place; a caller that needs it passes outW.
int TransformVector4Double(VEC3D* out, double* outW, const VEC3D* v, double w, const MAT4D* matrix) {
    const auto& m = matrix->m;
    double x = v->x * m[0][0] + v->y * m[1][0] + v->z * m[2][0] + w * m[3][0];
    double y = v->x * m[0][1] + v->y * m[1][1] + v->z * m[2][1] + w * m[3][1];
    double z = v->x * m[0][2] + v->y * m[1][2] + v->z * m[2][2] + w * m[3][2];
    double fourth = v->x * m[0][3] + v->y * m[1][3] + v->z * m[2][3] + w * m[3][3];
    *out = VEC3D{x, y, z};
    if (outW) *outW = fourth;
    return 0;
}

// Treats w as 1 and drops the fourth component, so a perspective matrix would lack its divide
// here.
int TransformVector(VEC3F* out, const VEC3F* v, const MAT4F* matrix) {
    const auto& m = matrix->m;
    *out = VEC3F{v->x * m[0][0] + v->y * m[1][0] + v->z * m[2][0] + m[3][0],
                 v->x * m[0][1] + v->y * m[1][1] + v->z * m[2][1] + m[3][1],
                 v->x * m[0][2] + v->y * m[1][2] + v->z * m[2][2] + m[3][2]};
    return 0;
}

int TransformVectorNoTranslate(VEC3F* out, const VEC3F* v, const MAT4F* matrix) {
    const auto& m = matrix->m;
    *out = VEC3F{v->x * m[0][0] + v->y * m[1][0] + v->z * m[2][0],
                 v->x * m[0][1] + v->y * m[1][1] + v->z * m[2][1],
                 v->x * m[0][2] + v->y * m[1][2] + v->z * m[2][2]};
    return 0;
}

MAT34F* ConvertMatrix34DoubleToFloat(MAT34F* out, const MAT34D* matrix) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = static_cast<float>(matrix->m[r][c]);
    return out;
}

// Transposes while expanding: a translation of 5 at m[0][3] ends up at m[3][0], and the last
// column becomes 0, 0, 0, 1.
int ExpandMatrix34Float(MAT4F* out, const MAT34F* matrix) {
    MAT4F result;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) result.m[c][r] = matrix->m[r][c];
        result.m[c][3] = c == 3 ? 1.0f : 0.0f;
    }
    *out = result;
    return 0;
}

// The pointer carries no type, so what it points to must match UseDoublePrecisionMatrices: MAT34D
// when the flag is non-zero, MAT34F when it is 0.
int ExpandMatrix34(MAT4F* out, const void* compact) {
    if (UseDoublePrecisionMatrices) {
        MAT34F converted;
        ConvertMatrix34DoubleToFloat(&converted, static_cast<const MAT34D*>(compact));
        return ExpandMatrix34Float(out, &converted);
    }
    return ExpandMatrix34Float(out, static_cast<const MAT34F*>(compact));
}

// Drops the fourth column, so expanding again restores the matrix, up to precision, only if that
// column was 0, 0, 0, 1.
MAT34D* CompactMatrixDouble(MAT34D* out, const MAT4D* matrix) {
    MAT34D result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) result.m[r][c] = matrix->m[c][r];
    *out = result;
    return out;
}

} // namespace VaVor
