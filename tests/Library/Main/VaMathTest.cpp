/*
 * Checks matrix, vector, projection and plane functions against results that can be worked out by
 * hand, in their double and float forms. Vectors are rows multiplied from the left, so translation
 * sits in row 3 of a 4x4 matrix. The sample matrix builders, the identity check and the projecting
 * helper serve several tests. Two pieces of shared state affect results, the projection screen
 * size and the matrix precision flag, and tests that change them put them back.
 */
#include "VaMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VaVor;

namespace {

// The last column is 0, 0, 0, 1, so the compact form can drop it and lose nothing. Each element is
// exactly representable in float too, which lets later tests compare converted matrices with
// EXPECT_EQ instead of a tolerance.
MAT4D SampleMatrixDouble() {
    return MAT4D{{{2, 0.5, -1, 0}, {0.25, 3, 0.5, 0}, {-0.5, 1, 4, 0}, {10, -20, 30, 1}}};
}

MAT4F SampleMatrixFloat() {
    MAT4F m;
    MAT4D d = SampleMatrixDouble();
    ConvertMatrixDoubleToFloat(&m, &d);
    return m;
}

// A tolerance of 0.0 demands exact ones and zeros.
template <typename Matrix> void ExpectIdentity(const Matrix& m, double tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 1.0 : 0.0, tolerance) << r << "," << c;
}

// (x, y, z, 1) x M divided by w.
VEC3D Project(const MAT4D& m, double x, double y, double z) {
    // The caller must pick points whose resulting w is not zero. Affine matrices give w = 1, so
    // the division matters only for perspective.
    VEC3D v{x, y, z}, out;
    double w = 0;
    TransformVector4Double(&out, &w, &v, 1.0, &m);
    return VEC3D{out.x / w, out.y / w, out.z / w};
}

// Resets the projection screen size after tests that set it.
class VaMathProjection : public ::testing::Test {
protected:
    // The size outlives a single test, and a later one relies on the unset state for the 0.75
    // fallback. TearDown also runs when an ASSERT leaves the test early.
    void TearDown() override { SetProjectionScreenSize(0, 0); }
};

TEST(VaMath, InverseTimesMatrixIsIdentity) {
    MAT4D d = SampleMatrixDouble(), inverse, product;
    ASSERT_EQ(InvertMatrixDouble(&inverse, &d), 0);
    MultiplyMatricesDouble(&product, &inverse, &d);
    ExpectIdentity(product, 1e-12);
    MultiplyMatricesDouble(&product, &d, &inverse);
    ExpectIdentity(product, 1e-12);

    MAT4F f = SampleMatrixFloat(), inverseF, productF;
    ASSERT_EQ(InvertMatrix(&inverseF, &f), 0);
    MultiplyMatrices(&productF, &f, &inverseF);
    ExpectIdentity(productF, 1e-5);

    // The output may be the input itself.
    MAT4F inPlace = f;
    // Exact equality with the separate-output result shows that writing the output does not
    // disturb elements still to be read.
    ASSERT_EQ(InvertMatrix(&inPlace, &inPlace), 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(inPlace.m[r][c], inverseF.m[r][c]);

    MAT4F identity, out;
    SetIdentityMatrix(&identity);
    ASSERT_EQ(InvertMatrix(&out, &identity), 0);
    ExpectIdentity(out, 0.0);
}

TEST(VaMath, NearSingularMatrixIsRefused) {
    MAT4D d;
    SetIdentityMatrixDouble(&d);
    // The determinant of this diagonal matrix equals the changed element. 5e-8 is refused and 2e-7
    // further down is accepted, so the limit lies between them.
    d.m[0][0] = 5e-8;
    MAT4D out;
    SetIdentityMatrixDouble(&out);
    // A marker that no inverse of d would contain, so finding it afterwards proves a refusal
    // leaves the output alone.
    out.m[1][2] = 42;
    EXPECT_EQ(InvertMatrixDouble(&out, &d), -1);
    EXPECT_EQ(out.m[1][2], 42.0);
    EXPECT_EQ(out.m[0][0], 1.0);

    MAT4F f;
    SetIdentityMatrix(&f);
    // The negative value shows that the limit applies to the magnitude in both directions.
    f.m[2][2] = -5e-8f;
    MAT4F outF = f;
    EXPECT_EQ(InvertMatrix(&outF, &f), -1);
    EXPECT_EQ(outF.m[2][2], -5e-8f);

    // Just outside the limit is inverted.
    d.m[0][0] = 2e-7;
    EXPECT_EQ(InvertMatrixDouble(&out, &d), 0);
    EXPECT_NEAR(out.m[0][0], 5e6, 1e-3);
}

TEST(VaMath, MultiplyTransposeAndConvert) {
    MAT4F a = SampleMatrixFloat(), identity, out;
    SetIdentityMatrix(&identity);
    // A null output is accepted and still returns 0.
    EXPECT_EQ(MultiplyMatrices(nullptr, &a, &identity), 0);
    MAT4F product = a;
    MultiplyMatrices(&product, &product, &identity);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(product.m[r][c], a.m[r][c]);

    TransposeMatrix(&out, &a);
    EXPECT_EQ(out.m[3][0], a.m[0][3]);
    EXPECT_EQ(out.m[0][3], a.m[3][0]);
    // Transposing in place a second time must bring back the original, here 10 at row 3, column 0.
    TransposeMatrix(&out, &out);
    EXPECT_EQ(out.m[3][0], a.m[3][0]);

    MAT4D d;
    ConvertMatrixFloatToDouble(&d, &a);
    EXPECT_EQ(d.m[1][0], 0.25);
    EXPECT_EQ(d.m[3][2], 30.0);
}

TEST(VaMath, TransformsOfPoints) {
    MAT4F translation;
    SetIdentityMatrix(&translation);
    translation.m[3][0] = 10;
    translation.m[3][1] = 20;
    translation.m[3][2] = 30;
    const VEC3F v{1, 2, 3};
    VEC3F out;
    TransformVector(&out, &v, &translation);
    EXPECT_EQ(out.x, 11.0f);
    EXPECT_EQ(out.y, 22.0f);
    EXPECT_EQ(out.z, 33.0f);
    // Only the upper 3x3 part applies here, and it is the identity, so the vector comes back
    // unchanged.
    TransformVectorNoTranslate(&out, &v, &translation);
    EXPECT_EQ(out.x, 1.0f);
    EXPECT_EQ(out.y, 2.0f);
    EXPECT_EQ(out.z, 3.0f);

    // Row vectors: the first row is where the x axis goes.
    MAT4D m = SampleMatrixDouble();
    VEC3D x{1, 0, 0}, result;
    double w = 0;
    // An input w of 0 leaves out row 3, so the translation 10, -20, 30 does not appear in the
    // result.
    TransformVector4Double(&result, &w, &x, 0.0, &m);
    EXPECT_EQ(result.x, 2.0);
    EXPECT_EQ(result.y, 0.5);
    EXPECT_EQ(result.z, -1.0);
    EXPECT_EQ(w, 0.0);
}

TEST_F(VaMathProjection, PerspectiveProjectsKnownPoints) {
    MAT4D p;
    // Half the angle is 45 degrees, so the x and y scales are 1 and x / z is the screen position:
    // (2, 0, 2) gives 2 / 2 = 1.
    ASSERT_EQ(MakePerspectiveMatrixDouble(&p, M_PI / 2, 1.0, 10.0, 1.0), 0);
    // Near plane to depth 0, far plane to 1, the 45-degree edge to x = 1.
    EXPECT_NEAR(Project(p, 0, 0, 1).z, 0.0, 1e-12);
    EXPECT_NEAR(Project(p, 0, 0, 10).z, 1.0, 1e-12);
    EXPECT_NEAR(Project(p, 2, 0, 2).x, 1.0, 1e-12);
    EXPECT_NEAR(Project(p, 0, -3, 3).y, -1.0, 1e-12);
    // These two elements make the output w equal to the input z, which is what produces the
    // perspective division.
    EXPECT_EQ(p.m[2][3], 1.0);
    EXPECT_EQ(p.m[3][3], 0.0);

    // A negative aspect takes height / width of the screen size, or 0.75 when unset.
    MAT4D q;
    ASSERT_EQ(MakePerspectiveMatrixDouble(&q, M_PI / 2, 1.0, 10.0, -1.0), 0);
    EXPECT_NEAR(q.m[0][0], 0.75 * q.m[1][1], 1e-12);
    EXPECT_EQ(SetProjectionScreenSize(800, 600), 600);
    ASSERT_EQ(MakePerspectiveMatrixDouble(&q, M_PI / 2, 1.0, 10.0, -1.0), 0);
    EXPECT_NEAR(q.m[0][0], 0.75 * q.m[1][1], 1e-12);
    // 600 / 800 equals the unset default of 0.75, so the square size is what shows the ratio
    // following the setting.
    SetProjectionScreenSize(400, 400);
    ASSERT_EQ(MakePerspectiveMatrixDouble(&q, M_PI / 2, 1.0, 10.0, -1.0), 0);
    EXPECT_NEAR(q.m[0][0], q.m[1][1], 1e-12);

    // A zero angle, or near and far planes only 0.00001 apart, must be refused without writing to
    // the output.
    MAT4D untouched = p;
    EXPECT_EQ(MakePerspectiveMatrixDouble(&untouched, 0.0, 1.0, 10.0, 1.0), -1);
    EXPECT_EQ(MakePerspectiveMatrixDouble(&untouched, M_PI / 2, 5.0, 5.00001, 1.0), -1);
    EXPECT_EQ(untouched.m[0][0], p.m[0][0]);
}

TEST_F(VaMathProjection, OrthoAndViewport) {
    MAT4D o;
    // Size 2 gives a scale of 2 / 2 = 1 and depth 0 to 1 stays as it is, so the corner maps to
    // itself.
    ASSERT_EQ(MakeOrthoMatrixDouble(&o, 2.0, 0.0, 1.0, 1.0), 0);
    VEC3D corner = Project(o, 1, 1, 1);
    EXPECT_EQ(corner.x, 1.0);
    EXPECT_EQ(corner.y, 1.0);
    EXPECT_EQ(corner.z, 1.0);
    ASSERT_EQ(MakeOrthoMatrixDouble(&o, 480.0, 10.0, 20.0, -1.0), 0);
    EXPECT_NEAR(o.m[0][0], 2.0 * 0.75 / 480.0, 1e-15);
    EXPECT_NEAR(Project(o, 0, 0, 10).z, 0.0, 1e-15);
    EXPECT_EQ(MakeOrthoMatrixDouble(&o, 2.0, 3.0, 3.00005, 1.0), -1);

    MAT4D v;
    // The first pair is the centre and the second the size. y is flipped: y = 1 becomes 240 - 240
    // = 0, the top, and y = -1 becomes 480.
    MakeViewportMatrixDouble(&v, 320, 240, 640, 480);
    VEC3D topLeft = Project(v, -1, 1, 0.5);
    EXPECT_EQ(topLeft.x, 0.0);
    EXPECT_EQ(topLeft.y, 0.0);
    EXPECT_EQ(topLeft.z, 0.5);
    VEC3D bottomRight = Project(v, 1, -1, 0);
    EXPECT_EQ(bottomRight.x, 640.0);
    EXPECT_EQ(bottomRight.y, 480.0);
}

TEST(VaMath, LookAtIsLeftHanded) {
    const VEC3D eye{0, 0, -5}, target{0, 0, 0}, up{0, 1, 0};
    MAT4D view;
    ASSERT_EQ(MakeLookAtMatrixDouble(&view, &eye, &target, &up), 0);
    VEC3D origin = Project(view, 0, 0, 0);
    EXPECT_NEAR(origin.x, 0.0, 1e-12);
    EXPECT_NEAR(origin.z, 5.0, 1e-12);
    VEC3D atEye = Project(view, 0, 0, -5);
    EXPECT_NEAR(atEye.z, 0.0, 1e-12);
    // +x stays to the right and +y up when looking along +z.
    EXPECT_NEAR(Project(view, 1, 2, 0).x, 1.0, 1e-12);
    EXPECT_NEAR(Project(view, 1, 2, 0).y, 2.0, 1e-12);

    // A degenerate view gives a finite matrix.
    MAT4D degenerate;
    // Eye and target coincide, so there is no viewing direction. Only finiteness is required, not
    // a particular matrix or return value.
    MakeLookAtMatrixDouble(&degenerate, &eye, &eye, &up);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(degenerate.m[r][c]));
}

TEST(VaMath, VectorsAndPlanes) {
    // A zero vector yields -1 in each component in the float version, while the double version
    // further down yields 0 in x.
    VEC3F n = NormalizeVector(VEC3F{0, 0, 0});
    EXPECT_EQ(n.x, -1.0f);
    EXPECT_EQ(n.y, -1.0f);
    EXPECT_EQ(n.z, -1.0f);
    n = NormalizeVector(VEC3F{3, 0, 4});
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    EXPECT_EQ(GetVectorLength(VEC3F{0, 0, 0}), 0.0f);
    EXPECT_EQ(GetVectorLength(VEC3F{3, 4, 0}), 5.0f);
    EXPECT_EQ(DotVectors(VEC3F{1, 2, 3}, VEC3F{4, -5, 6}), 12.0f);

    const VEC3D a{1, 0, 0}, b{0, 1, 0};
    VEC3D c;
    CrossVectorsDouble(&c, &a, &b);
    EXPECT_EQ(c.z, 1.0);
    SubtractVectorsDouble(&c, &a, &b);
    EXPECT_EQ(c.x, 1.0);
    EXPECT_EQ(c.y, -1.0);
    NormalizeVectorDouble(&c, &c);
    EXPECT_DOUBLE_EQ(c.x, 1.0 / std::sqrt(2.0));
    const VEC3D zero{0, 0, 0};
    NormalizeVectorDouble(&c, &zero);
    EXPECT_EQ(c.x, 0.0);

    PLANED plane;
    const VEC3D point{0, 0, 5}, normal{0, 0, 2};
    // The normal is scaled to length 1 first, then d is minus its dot product with the point: -(1
    // * 5) = -5.
    EXPECT_EQ(MakePlaneDouble(&plane, &point, &normal), &plane);
    EXPECT_EQ(plane.c, 1.0);
    EXPECT_EQ(plane.d, -5.0);
    MakePlaneDouble(&plane, &point, &zero);
    EXPECT_EQ(plane.a, -1.0);
    EXPECT_EQ(plane.d, -1.0);
}

TEST(VaMath, CompactMatricesRoundTrip) {
    MAT4D d = SampleMatrixDouble();
    MAT34D compact;
    EXPECT_EQ(CompactMatrixDouble(&compact, &d), &compact);
    // The compact form is transposed: translation moves from row 3 to column 3, so 10 lands at row
    // 0, column 3.
    EXPECT_EQ(compact.m[0][3], d.m[3][0]);
    EXPECT_EQ(compact.m[2][1], d.m[1][2]);
    MAT34F compactF;
    EXPECT_EQ(ConvertMatrix34DoubleToFloat(&compactF, &compact), &compactF);
    MAT4F expanded;
    ExpandMatrix34Float(&expanded, &compactF);
    MAT4F expected = SampleMatrixFloat();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(expanded.m[r][c], expected.m[r][c]) << r << "," << c;

    // The precision setting chooses how the compact matrix is read.
    const int saved = UseDoublePrecisionMatrices;
    // The flag must match the element type of the matrix passed next, so it is switched before
    // each call and restored before the comparisons.
    UseDoublePrecisionMatrices = 1;
    MAT4F fromDouble;
    ExpandMatrix34(&fromDouble, &compact);
    UseDoublePrecisionMatrices = 0;
    MAT4F fromFloat;
    ExpandMatrix34(&fromFloat, &compactF);
    UseDoublePrecisionMatrices = saved;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(fromDouble.m[r][c], expected.m[r][c]);
            EXPECT_EQ(fromFloat.m[r][c], expected.m[r][c]);
        }
}

} // namespace
