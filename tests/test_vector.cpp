// Vectors, matrices, rotations, frames and the random-number helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "KIVMath.h"
#include "KIVVector_Matrix.h"
#include "Vector.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTol = 1e-5f;

// Compares w too, and expects 0 unless told otherwise. Results that should have cleared w are
// therefore checked for it even where a test does not mention it.
void ExpectVec(const Vector& v, float x, float y, float z, float w = 0, float tol = kTol) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
    EXPECT_NEAR(v.w, w, tol);
}

void ExpectVec(const Vector& v, const Vector& e, float tol = kTol) { ExpectVec(v, e.x, e.y, e.z, e.w, tol); }

// Both arguments must have the same type, which is why callers wrap a KIVMatrix in Matrix(...)
// before comparing it with a Matrix. A tolerance of 0 demands equal entries.
template <class M>
void ExpectMat(const M& a, const M& b, float tol = kTol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "entry (" << i / 4 << ", " << i % 4 << ")";
}

// Also requires the last row to be (0, 0, 0, 1), so a stray translation fails the check.
void ExpectRows(const Matrix& m, const Vector& r0, const Vector& r1, const Vector& r2) {
    ExpectVec(m.Row(0), r0);
    ExpectVec(m.Row(1), r1);
    ExpectVec(m.Row(2), r2);
    ExpectVec(m.Row(3), Vector(0, 0, 0, 1));
}

Matrix RotationMatrix(const Vector& axis, float radians) {
    Matrix m;
    m.Rotate(axis, radians);
    return m;
}

// A rigid transform: rotation about axis, then translation t in row 3.
Matrix Rigid(const Vector& axis, float radians, const Vector& t) {
    // The rotation has to come first. Rotate rewrites the whole matrix, so a translation set
    // before it would be lost.
    Matrix m = RotationMatrix(axis, radians);
    m.SetRow(3, Vector(t.x, t.y, t.z, 1));
    return m;
}

// Reference point transform written out from the row-vector convention.
Vector Through(const Vector& p, const Matrix& m) {
    float out[4];
    // The point is a row vector with an implied w of 1, so row 3 is added unscaled. A point (1, 0,
    // 0) yields row 0 plus row 3. Written without the library's operators, it can serve as a check
    // on them.
    for (int c = 0; c < 4; ++c) out[c] = p.x * m(0, c) + p.y * m(1, c) + p.z * m(2, c) + m(3, c);
    // For rigid matrices out[3] is 1 and the division changes nothing. It must not be zero.
    return Vector(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Vector basics

TEST(VectorNormalize, TableOfCases) {
    struct Case {
        KIVVector in;
        float len;
        KIVVector out;
    };
    const Case cases[] = {
        {{3, 0, 4, 7}, 1, {0.6f, 0, 0.8f, 7}},  // w untouched
        {{0, 0, 0, 5}, 1, {0, 0, 0, 5}},        // zero vector left alone
        {{0, 2, 0}, -3, {0, -3, 0}},            // negative length flips it
        {{1, 1, 1}, 3, {1.7320508f, 1.7320508f, 1.7320508f}},
    };
    // Runs the same case through KIVVector, Vector and KIVVector3, so the three cannot drift
    // apart. KIVVector3 is built from x, y and z alone, so no w is compared for it.
    for (const Case& c : cases) {
        KIVVector k = c.in;
        KIVVector& r = k.Normalize(c.len);
        // Normalize changes the object in place and returns that same object, which lets calls be
        // chained.
        EXPECT_EQ(&r, &k);
        ExpectVec(k, c.out);
        Vector v = c.in;
        v.Normalize(c.len);
        ExpectVec(v, c.out);
        KIVVector3 v3(c.in.x, c.in.y, c.in.z);
        v3.Normalize(c.len);
        EXPECT_NEAR(v3.x, c.out.x, kTol);
        EXPECT_NEAR(v3.y, c.out.y, kTol);
        EXPECT_NEAR(v3.z, c.out.z, kTol);
    }
    // The w of 100 must not enter the length: sqrt(9 + 16) is 5.
    EXPECT_FLOAT_EQ(KIVVector(3, 4, 0, 100).Length(), 5);
    KIVVector2 v2(3, 4);
    EXPECT_FLOAT_EQ(v2.Length(), 5);
    // Length 5 brought to 10 doubles both components.
    v2.Normalize(10);
    EXPECT_FLOAT_EQ(v2.x, 6);
    EXPECT_FLOAT_EQ(v2.y, 8);
    // A zero vector has no direction to scale, so it has to stay zero rather than turn into NaN.
    KIVVector2 zero(0, 0);
    zero.Normalize(1);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
}

TEST(VectorArithmetic, CrossIsRightHandedAndIgnoresW) {
    // The w values are there to be ignored. Any use of them would leave something other than 0 in
    // the results.
    Vector a(1, 0, 0, 9), b(0, 1, 0, 9);
    ExpectVec(a ^ b, 0, 0, 1, 0);
    ExpectVec(b ^ a, 0, 0, -1, 0);
    // 4 + 10 + 18 = 32. Including w would add 10000.
    EXPECT_FLOAT_EQ(Vector(1, 2, 3, 100) * Vector(4, 5, 6, 100), 32);
    // The sum comes back with w 0, not 14.
    ExpectVec(Vector(1, 2, 3, 7) + Vector(1, 1, 1, 7), 2, 3, 4, 0);
}

// Puts the largest value in each position once, then tries a tie and negatives. The last case
// would fail if the search started from 0.
TEST(FMax, PicksLargest) {
    EXPECT_EQ(fMax(1, 3, 2), 3);
    EXPECT_EQ(fMax(3, 1, 2), 3);
    EXPECT_EQ(fMax(1, 2, 3), 3);
    EXPECT_EQ(fMax(2, 2, 2), 2);
    EXPECT_EQ(fMax(-5, -1, -3), -1);
}

// ---------------------------------------------------------------------------
// Matrices: both types share the behaviour, so the tests run on each.

template <class M>
class MatrixTypes : public ::testing::Test {};
using MatrixTypeList = ::testing::Types<Matrix, KIVMatrix>;
// Each TYPED_TEST below is built and run once for Matrix and once for KIVMatrix.
TYPED_TEST_SUITE(MatrixTypes, MatrixTypeList);

TYPED_TEST(MatrixTypes, ProductAppliesLeftOperandFirst) {
    using M = TypeParam;
    // Rotations about different axes do not commute, so a transposed or
    // reversed product shows up as a different point.
    M a = Rigid(zAxis, 30 * kPi / 180, Vector(1, 2, 3));
    M b = Rigid(xAxis, 40 * kPi / 180, Vector(-4, 0.5f, 2));
    // Copies taken before the product, to show with zero tolerance that operator* leaves its
    // operands unchanged.
    const M a0 = a, b0 = b;
    M ab = a * b;
    ExpectMat(a, a0, 0);
    ExpectMat(b, b0, 0);
    const Vector points[] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0.3f, -2, 5)};
    for (const Vector& p : points) {
        // The expected point goes through a and then b in two separate steps, so the product has
        // to mean the same order.
        Vector twoSteps = Through(Through(p, Matrix(a)), Matrix(b));
        ExpectVec(Through(p, Matrix(ab)), twoSteps);
        ExpectVec(p * Matrix(ab), twoSteps);
    }
    // Sanity: the other order really is different for these operands.
    Vector other = Through(Vector(1, 0, 0), Matrix(b * a));
    // If a and b happened to commute, the checks above could not tell a reversed product from a
    // correct one.
    EXPECT_GT((other - Through(Vector(1, 0, 0), Matrix(ab))).Length(), 0.1f);
}

TYPED_TEST(MatrixTypes, InverseOfRigidTransformIsTransposeAndNegatedTranslation) {
    using M = TypeParam;
    const Vector t(1, -2, 3);
    // The bare rotation of the same turn. Its transpose is what the upper 3x3 block of the inverse
    // must equal.
    const Matrix r = RotationMatrix(Vector(1, 2, 3), 0.9f);
    M rigid = Rigid(Vector(1, 2, 3), 0.9f, t);
    const M before = rigid;

    M inv = rigid.eInverse();
    ExpectMat(rigid, before, 0);  // eInverse leaves its operand alone
    const Matrix I(inv);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(I(i, j), r(j, i), kTol);
    // Translation -t * R^T: component i is -(t . row i).
    ExpectVec(Vector(I(3, 0), I(3, 1), I(3, 2)), -InverseTransformVector(t, r));
    // The last column must remain (0, 0, 0, 1), as in any matrix without projection.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(I(i, 3), i == 3 ? 1.0f : 0.0f, kTol);
    ExpectMat(Matrix(rigid * inv), Matrix(), kTol);

    // Unlike eInverse, this overwrites the matrix and returns a reference to it.
    M& same = rigid.Inverse();
    EXPECT_EQ(&same, &rigid);
    ExpectMat(rigid, inv, kTol);
    // Inverting a second time must lead back to the start, translation included.
    rigid.Inverse();
    ExpectMat(rigid, before, kTol);
}

TYPED_TEST(MatrixTypes, InverseOfGeneralMatrix) {
    using M = TypeParam;
    // Shear, scale and a projective column: nothing rigid to lean on.
    M g;
    // The fourth column is (0.1, 0, 0.2, 1) and the rows are not orthogonal, so the transpose
    // shortcut for rigid matrices would give a wrong result here.
    const float e[16] = {2, 1, 0, 0.1f, 0, 3, 1, 0, 1, 0, 4, 0.2f, 5, -1, 2, 1};
    for (int i = 0; i < 16; ++i) g.m[i] = e[i];
    // The product is checked from both sides, since each order combines the entries differently.
    ExpectMat(Matrix(g * g.eInverse()), Matrix(), 1e-5f);
    ExpectMat(Matrix(g.eInverse() * g), Matrix(), 1e-5f);
}

TEST(Invert2, ZeroMatrixGivesNonFiniteAndLeavesSource) {
    float src[16] = {};
    float dst[16];
    // A finite filler, so the check at the end fails for any entry that was never written.
    for (float& d : dst) d = 7;
    // There is no error report for a singular matrix. The caller can recognise it only by the
    // infinities or NaNs in dst.
    Invert2(src, dst);
    for (float s : src) EXPECT_EQ(s, 0);
    for (float d : dst) EXPECT_FALSE(std::isfinite(d));
}

TEST(MatrixConstruction, BoolFlagStillGivesIdentity) {
    // The flag makes no difference: true and false both give the identity.
    ExpectMat(Matrix(false), mIdentity, 0);
    ExpectMat(Matrix(true), mIdentity, 0);
    ExpectMat(Matrix(KIVMatrix()), mIdentity, 0);
}

// ---------------------------------------------------------------------------
// Rotations

TEST(MatrixRotate, RightHandRuleAboutEachAxis) {
    struct Case {
        Vector axis, in, out;
    };
    const Case cases[] = {
        {zAxis, xAxis, yAxis},
        {zAxis, yAxis, -xAxis},
        {xAxis, yAxis, zAxis},
        {yAxis, zAxis, xAxis},
        {Vector(0, 0, 2), xAxis, yAxis},  // axis is normalised
        {Vector(0, 0, -1), xAxis, -yAxis},
    };
    // Points are row vectors, so the matrix stands on the right. A quarter turn about z takes x to
    // y, and a reversed axis takes it to -y.
    for (const Case& c : cases) ExpectVec(c.in * RotationMatrix(c.axis, kPi / 2), c.out);
    // An axis of length 2 must not change the angle. A quarter turn alone would be a weaker test
    // of that than an arbitrary 0.7.
    ExpectMat(RotationMatrix(Vector(0, 0, 2), 0.7f), RotationMatrix(zAxis, 0.7f), 1e-6f);
}

TEST(MatrixRotate, ZeroAxisLeavesCosineOnDiagonal) {
    Matrix m = RotationMatrix(Vector0, 0.6f);
    Matrix expected;
    // In the axis-angle formula every term except the cosine on the diagonal carries a factor from
    // the axis, so a zero axis leaves cos(0.6), about 0.825. The result is a shrinking matrix, not
    // a rotation.
    for (int i = 0; i < 3; ++i) expected(i, i) = std::cos(0.6f);
    ExpectMat(m, expected, 1e-6f);
}

TEST(MatrixRotate, OverwritesPreviousContentAndKeepsAxisFixed) {
    // Starts from a matrix with a turn and a translation of its own, so anything Rotate failed to
    // overwrite would show.
    Matrix m = Rigid(xAxis, 1, Vector(5, 5, 5));
    const Vector axis = Vector(1, -2, 0.5f);
    m.Rotate(axis, 1.3f);
    ExpectVec(m.Row(3), Vector(0, 0, 0, 1));
    // Points on the axis do not move, whatever the angle.
    ExpectVec(axis * m, axis);
    ExpectMat(m * RotationMatrix(axis, -1.3f), Matrix(), 1e-6f);
    KIVMatrix k;
    k.Rotate(KIVVector(1, -2, 0.5f), 1.3f);
    ExpectMat(Matrix(k), m, 0);
}

TEST(GetRotation, RecoversAxisTimesAngle) {
    struct Case {
        const char* name;
        Vector axis;
        float angle;
        // The result is a vector along the axis whose length is the angle in radians. A turn of
        // 4.0 comes back as 4.0 - 2 pi = -2.2832, the shorter way round.
        Vector expected;
    };
    const Vector diag = Vector(1, 2, 3).Normalize();
    // The largest component decides the branch near pi, so x leads here, y leads in the next
    // vector and z in diag.
    const Vector mostlyX = Vector(3, 1, -2).Normalize();
    const Vector mostlyY = Vector(-1, 3, 2).Normalize();
    // Near pi the quaternion comes from the X, Y or Z branch (the largest
    // axis component) rather than the trace; oblique axes make every
    // off-diagonal term count.
    const Case cases[] = {
        {"identity", zAxis, 0, Vector0},
        {"y 0.5", yAxis, 0.5f, Vector(0, 0.5f, 0)},
        {"past pi flips to the short way", zAxis, 4.0f, Vector(0, 0, -2.2832f)},
        {"near pi about x", xAxis, 3.0f, Vector(3, 0, 0)},
        {"near pi about y", yAxis, 3.0f, Vector(0, 3, 0)},
        {"near pi about z", zAxis, 3.0f, Vector(0, 0, 3)},
        {"negative angle", xAxis, -1.2f, Vector(-1.2f, 0, 0)},
        {"oblique", diag, 2.5f, diag * 2.5f},
        {"oblique near pi, z largest", diag, 3.1f, diag * 3.1f},
        {"oblique near pi, x largest", mostlyX, 3.0f, mostlyX * 3.0f},
        {"oblique near pi, y largest", mostlyY, 2.9f, mostlyY * 2.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector r = RotationMatrix(c.axis, c.angle).GetRotation();
        // Looser than the usual tolerance, because the angle is recovered from rounded float
        // entries.
        ExpectVec(r, c.expected, 1e-3f);
        KIVMatrix k;
        k.Rotate(c.axis, c.angle);
        // Zero tolerance: both matrix types must give identical numbers.
        ExpectVec(Vector(k.GetRotation()), r, 0);
    }
}

TEST(GetRotation, SmallTurnsKeepTheirSize) {
    // Kinematic driving turns one step's change of orientation into an
    // angular velocity, so turns of 1e-4 rad must not vanish.
    const Vector axis = Vector(2, -1, 3).Normalize();
    // The cosine of 1e-4 differs from 1 by only 5e-9, which a float near 1 cannot hold. The
    // diagonal therefore says nothing about such turns, and their size must come from the
    // off-diagonal sine terms.
    for (float angle : {1e-5f, 1e-4f, 3e-4f, 1e-3f, 1e-2f}) {
        SCOPED_TRACE(angle);
        Vector r = RotationMatrix(axis, angle).GetRotation();
        EXPECT_NEAR(r.Length(), angle, angle * 0.02f);
        // The length alone would also accept a flipped axis. The dot product checks the direction
        // and sign.
        EXPECT_GT(r * axis, 0.99f * angle);
    }
}

TEST(GetRotation, SlightlyOffOrthonormalStaysFinite) {
    // Accumulated products of small turns drift off orthonormal; a scaled
    // matrix pushes the trace past 3 outright.
    Matrix drift;
    // The changing axis mixes turns about seven different directions, so rounding builds up over
    // 20000 products.
    for (int i = 0; i < 20000; ++i) drift = drift * RotationMatrix(Vector(1, float(i % 7), 2), 0.013f);
    Matrix scaledIdentity;
    Matrix scaledTurn = RotationMatrix(zAxis, 1.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Brings the trace of the identity to 3.0003. No true rotation exceeds 3, so an
            // unguarded root or arc cosine could receive a value outside its range.
            scaledIdentity(i, j) *= 1.0001f;
            scaledTurn(i, j) *= 1.0001f;
        }
    for (const Matrix* m : {&drift, &scaledIdentity, &scaledTurn}) {
        Vector r = m->GetRotation();
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z)) << r.x << " " << r.y << " " << r.z;
        EXPECT_EQ(r.w, 0);
    }
    ExpectVec(scaledIdentity.GetRotation(), Vector0, 1e-3f);
    // A scale error of one part in ten thousand may blur the angle slightly but must not spoil it.
    ExpectVec(scaledTurn.GetRotation(), Vector(0, 0, 1), 1e-3f);
}

TEST(MZDirect2, AxisCases) {
    struct Case {
        // The direction to build a frame for, then the expected rows. For a zero direction the x
        // and y rows match those of the straight-down case and the z row stays zero, so the result
        // is not a rotation.
        Vector dir, r0, r1, r2;
    };
    const Case cases[] = {
        {Vector(0, 0, 3), xAxis, yAxis, zAxis},
        {Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0), Vector(1, 0, 0)},
        {Vector(0, 0, -1), Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, 0, -1)},
        {Vector(0, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dir " << c.dir.x << " " << c.dir.y << " " << c.dir.z);
        ExpectRows(Matrix::mZDirect2(c.dir), c.r0, c.r1, c.r2);
        ExpectRows(Matrix(KIVMatrix::mZDirect2(c.dir)), c.r0, c.r1, c.r2);
    }
}

TEST(MZDirect2, GeneralDirectionGivesRightHandedFrameWithHorizontalY) {
    for (const Vector& d : {Vector(1, 2, 3), Vector(-0.2f, 0.1f, -5), Vector(0, 4, 0), Vector(3, -3, 0.01f)}) {
        Matrix m = Matrix::mZDirect2(d);
        Vector x = m.Row(0), y = m.Row(1), z = m.Row(2);
        // Normalises a copy, because d is const and Normalize works in place.
        ExpectVec(z, Vector(d).Normalize());
        EXPECT_NEAR(y.z, 0, kTol);
        EXPECT_NEAR(x.Length(), 1, kTol);
        EXPECT_NEAR(y.Length(), 1, kTol);
        EXPECT_NEAR(x * y, 0, kTol);
        // Unit length and right angles hold for a mirrored frame as well. Only the cross product
        // tells the two apart.
        ExpectVec(x ^ y, z);
        ExpectVec(m.Row(3), Vector(0, 0, 0, 1));
        // A body-frame +z lands on the direction.
        ExpectVec(TransformVector(zAxis, m), z);
    }
}

TEST(GetVertical, AxisChoiceAndLength) {
    struct Case {
        Vector in, out;
    };
    const Case cases[] = {
        {Vector(0, 0, 5), Vector(0, 1, 0)},
        {Vector(1, 0, 0), Vector(0, 0, 1)},  // x is parallel, the y axis is used
        {Vector(3, 0, 0), Vector(0, 0, 1)},
        {Vector(-2, 0, 0), Vector(0, 0, -1)},
        {Vector(1, 1, 0), Vector(0, 0, -0.70710678f)},  // not normalised
        {Vector(0, 1, 0), Vector(0, 0, -1)},
    };
    for (const Case& c : cases) {
        // The table fits the normalised input crossed with the x axis, or with the y axis when the
        // input is parallel to x. For (1, 1, 0) that is (0.707, 0.707, 0) ^ (1, 0, 0) = (0, 0,
        // -0.707), so the length depends on the angle to x.
        ExpectVec(c.in.GetVertical(), c.out);
        ExpectVec(Vector(KIVVector(c.in).GetVertical()), c.out);
    }
    // (1, 1e-4, 0) lies almost along x, where the cross product with x nearly vanishes. The result
    // must still be perpendicular and not zero.
    for (const Vector& v : {Vector(0.3f, -2, 7), Vector(1, 1e-4f, 0), Vector(-1, 2, -3)}) {
        Vector p = v.GetVertical();
        EXPECT_NEAR(p * v, 0, 1e-5f);
        EXPECT_GT(p.Length2(), 0);
    }
}

TEST(VectorRotate, DegreesAboutOriginAndAboutCentre) {
    // Degrees are converted with the engine's 0.017453, so a quarter turn is
    // very slightly short of pi/2: x stays about 2.6e-5.
    KIVVector r = KIVVector(1, 0, 0, 5).Rotate(KIVVector(0, 0, 1), 90);
    // The tolerance is tighter than the 2.6e-5 offset, so a conversion with a more exact pi would
    // fail here.
    EXPECT_NEAR(r.x, std::cos(90 * 0.017453f), 2e-6f);
    EXPECT_NEAR(r.y, 1, 1e-6f);
    EXPECT_NEAR(r.z, 0, 1e-6f);
    // The input had w 5, but the rotated vector comes back with w 0.
    EXPECT_EQ(r.w, 0);
    ExpectVec(Vector(1, 0, 0, 5).Rotate(zAxis, 90), Vector(r));

    ExpectVec(PointRotate(Vector(2, 0, 0), Vector(1, 0, 0), zAxis, 180), Vector(0, 0, 0), 1e-4f);
    // Relative to the centre the point is (1, 0, 0). The turn makes it (0, 1, 0), and adding the
    // centre gives (1, 1, 0).
    ExpectVec(Vector(2, 0, 0, 3).Rotate(Vector(1, 0, 0), zAxis, 90), Vector(1, 1, 0, 0), 1e-4f);
    KIVVector c = KIVVector(1, 5, 0).Rotate(KIVVector(1, 5, 9), KIVVector(0, 1, 0), 90);
    // The offset (0, 0, -9) turns about y into (-9, 0, 0), and the centre (1, 5, 9) is added back.
    // The short quarter turn is magnified by the arm of 9, hence the wider tolerance.
    ExpectVec(Vector(c), Vector(-8, 5, 9), 1e-3f);
    // The original stays where it was.
    Vector p(2, 0, 0);
    // The return value is dropped on purpose: Rotate yields a new vector and does not change p.
    p.Rotate(zAxis, 45);
    ExpectVec(p, Vector(2, 0, 0), 0);
}

TEST(MAnglesZYX, SingleAnglesAndOrderOfTurns) {
    // The arguments come in the order z, y, x. These three lines pin down which slot turns about
    // which axis, each with a single quarter turn.
    ExpectVec(xAxis * Matrix::mAnglesZYX(90, 0, 0), yAxis, 1e-4f);
    ExpectVec(yAxis * Matrix::mAnglesZYX(0, 0, 90), zAxis, 1e-4f);
    ExpectVec(zAxis * Matrix::mAnglesZYX(0, 90, 0), xAxis, 1e-4f);
    // A row vector is turned about x first, then y, then z.
    const Matrix m = Matrix::mAnglesZYX(30, 40, 50);
    for (const Vector& p : {xAxis, yAxis, Vector(1, -2, 3)}) {
        // The turns run in the reverse of the argument order: 50 about x, then 40 about y, then 30
        // about z.
        Vector stepwise = p.Rotate(xAxis, 50).Rotate(yAxis, 40).Rotate(zAxis, 30);
        ExpectVec(p * m, stepwise, 1e-5f);
    }
    ExpectMat(Matrix(KIVMatrix::mAnglesZYX(30, 40, 50)), m, 0);
}

// ---------------------------------------------------------------------------
// Random numbers

TEST(Random, RangesAndGrid) {
    std::srand(12345);
    for (int i = 0; i < 3000; ++i) {
        float a = rnd(2);
        ASSERT_GE(a, -2);
        ASSERT_LE(a, 2);
        // rnd(2) moves in steps of 2 / 500, so multiplying by 250 must give a whole number.
        EXPECT_NEAR(a * 250, std::round(a * 250), 1e-3f) << a;  // multiple of 0.004
        // The limits are given high first on purpose; the result still has to lie between them.
        float b = rndr(5, 3);
        ASSERT_GE(b, 3);
        ASSERT_LE(b, 5);
        float c = rnda(4);
        ASSERT_GE(c, 0);
        ASSERT_LE(c, 4);
    }
    // With equal limits the range has no width, so each draw must return that value.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rndr(4, 4), 4);
}

TEST(Random, EachCallDrawsOneValue) {
    struct Case {
        const char* name;
        float (*draw)();
        // Maps a raw draw from 0 to 1000 to the value the helper should return. A raw 750 gives
        // 1.5 for rnd(3) and 5 for both orders of rndr with 2 and 6.
        float (*fromRaw)(int r);
    };
    const Case cases[] = {
        {"rnd", [] { return rnd(3); }, [](int r) { return (r - 500) / 500.0f * 3; }},
        {"rnda", [] { return rnda(3); }, [](int r) { return r / 1000.0f * 3; }},
        {"rndr", [] { return rndr(2, 6); }, [](int r) { return 4 + 2 * (r - 500) / 500.0f; }},
        {"rndr reversed", [] { return rndr(6, 2); }, [](int r) { return 4 + 2 * (r - 500) / 500.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::srand(99);
        std::vector<int> raw;
        // Records six values of the sequence, one more than the helper will use.
        for (int i = 0; i < 6; ++i) raw.push_back(std::rand() % 1001);
        // Seeding again restarts the same sequence, so the helper's draws line up with the
        // recorded ones. No other call to rand may come in between.
        std::srand(99);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(c.draw(), c.fromRaw(raw[i]), 1e-5f);
        // The next raw value is the sixth only if five calls consumed exactly five.
        EXPECT_EQ(std::rand() % 1001, raw[5]);  // no extra draws were taken
    }
}
