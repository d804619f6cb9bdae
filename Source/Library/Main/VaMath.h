// Matrix and vector math shared by graphics, sound positions and models.
//
// One convention throughout: row vectors multiplied from the left (a point p
// becomes p x M), row-major 4 x 4 matrices with the translation in the fourth
// row, left-handed view and projection matrices, and an aspect value that is
// height / width (a 640 x 480 screen gives 0.75).
#pragma once

#include "VaCommon.h"

namespace VaVor {

// Element [r][c] is at index 4r + c; translation in [3][0], [3][1], [3][2].
struct MAT4F {
    float m[4][4];
};
struct MAT4D {
    double m[4][4];
};
struct VEC3F {
    float x, y, z;
};
struct VEC3D {
    double x, y, z;
};
// The compact form: row r holds column r of the 4 x 4 matrix; the dropped
// fourth column is 0, 0, 0, 1.
struct MAT34F {
    float m[3][4];
};
struct MAT34D {
    double m[3][4];
};
// The plane a x + b y + c z + d = 0.
struct PLANED {
    double a, b, c, d;
};

// The model layer's matrix-precision setting: nonzero when compact matrices
// are MAT34D, zero when they are MAT34F.
extern int UseDoublePrecisionMatrices;

// Unless stated, every operation writes through its first argument and returns 0.
// Outputs may be the same objects as inputs.
int SetIdentityMatrix(MAT4F* out);
int SetIdentityMatrixDouble(MAT4D* out);
int ConvertMatrixDoubleToFloat(MAT4F* out, const MAT4D* matrix);
int ConvertMatrixFloatToDouble(MAT4D* out, const MAT4F* matrix);
// out = a x b; nothing is done when out is null.
int MultiplyMatrices(MAT4F* out, const MAT4F* a, const MAT4F* b);
int MultiplyMatricesDouble(MAT4D* out, const MAT4D* a, const MAT4D* b);
// -1 with out unchanged when the determinant lies strictly within +-1e-7.
int InvertMatrix(MAT4F* out, const MAT4F* matrix);
int InvertMatrixDouble(MAT4D* out, const MAT4D* matrix);
int TransposeMatrix(MAT4F* out, const MAT4F* matrix);

int MakeLookAtMatrixDouble(MAT4D* out, const VEC3D* eye, const VEC3D* target, const VEC3D* up);
// A negative aspect takes height / width of the projection screen size (0.75
// when unset). -1 with out unchanged on a degenerate input.
int MakePerspectiveMatrixDouble(MAT4D* out, double fieldOfView, double nearZ, double farZ, double aspect);
int MakeOrthoMatrixDouble(MAT4D* out, double height, double nearZ, double farZ, double aspect);
int MakeViewportMatrixDouble(MAT4D* out, double centreX, double centreY, double width, double height);
// Stores the screen size used for default aspects; returns the height.
int SetProjectionScreenSize(int width, int height);

// (n / |n|, -point . n / |n|); all four -1 when |n|^2 < 1e-9. Returns out.
PLANED* MakePlaneDouble(PLANED* out, const VEC3D* point, const VEC3D* normal);
// v / |v|; (-1, -1, -1) when |v|^2 < 1e-7.
VEC3F NormalizeVector(VEC3F v);
// |v|; 0 when |v|^2 < 1e-7.
float GetVectorLength(VEC3F v);
float DotVectors(VEC3F a, VEC3F b);
// v / |v|; a zero vector stays zero.
int NormalizeVectorDouble(VEC3D* out, const VEC3D* v);
int CrossVectorsDouble(VEC3D* out, const VEC3D* a, const VEC3D* b);
int SubtractVectorsDouble(VEC3D* out, const VEC3D* a, const VEC3D* b);
// (v, w) x M: the first three components into out, the fourth into outW.
int TransformVector4Double(VEC3D* out, double* outW, const VEC3D* v, double w, const MAT4D* matrix);
// v x M with w = 1 and no division.
int TransformVector(VEC3F* out, const VEC3F* v, const MAT4F* matrix);
// v x the upper 3 x 3 part of M.
int TransformVectorNoTranslate(VEC3F* out, const VEC3F* v, const MAT4F* matrix);

MAT34F* ConvertMatrix34DoubleToFloat(MAT34F* out, const MAT34D* matrix);
int ExpandMatrix34Float(MAT4F* out, const MAT34F* matrix);
// Reads the compact matrix as MAT34D or MAT34F by UseDoublePrecisionMatrices.
int ExpandMatrix34(MAT4F* out, const void* compact);
MAT34D* CompactMatrixDouble(MAT34D* out, const MAT4D* matrix);

} // namespace VaVor
