#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Math.h"

namespace KAZ {
namespace {

constexpr float kHalfSqrt2 = 0.70710678f;

Matrix4 makeMatrix(std::initializer_list<float> values) {
    Matrix4 matrix;
    int i = 0;
    for (float v : values) {
        matrix.m[i++] = v;
    }
    return matrix;
}

void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance)
            << "element (" << i / 4 << ", " << i % 4 << ")";
    }
}

void expectVectorNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(MathLayout, TransformIsFifteenFloatsInRecordOrder) {
    const float raw[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Transform t;
    std::memcpy(&t, raw, sizeof raw);
    EXPECT_EQ(t.position.x, 1);
    EXPECT_EQ(t.position.z, 3);
    EXPECT_EQ(t.rotation.x, 4);
    EXPECT_EQ(t.rotation.w, 7);
    EXPECT_EQ(t.stretchRotation.x, 8);
    EXPECT_EQ(t.stretchRotation.w, 11);
    EXPECT_EQ(t.scale.x, 12);
    EXPECT_EQ(t.scale.z, 14);
    EXPECT_EQ(t.sign, 15);
}

TEST(MathLayout, DefaultsAreIdentities) {
    const Transform t;
    const float expected[15] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(&t, expected, sizeof expected), 0);
    const Matrix4 m;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    }
    const Quaternion q;
    EXPECT_EQ(q.w, 1.0f);
}

struct InverseCase {
    Quaternion q;
    Quaternion expected;
};

TEST(QuaternionInverse, GuardsAndScaling) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const InverseCase cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{nan, 0, 0, 1}, {0, 0, 0, 1}},
        {{0, 0, 0, 2}, {0, 0, 0, 0.5f}},
        {{1, 2, 3, 4}, {-1.0f / 30, -2.0f / 30, -3.0f / 30, 4.0f / 30}},
        {{0, 0, kHalfSqrt2, kHalfSqrt2}, {0, 0, -kHalfSqrt2, kHalfSqrt2}},
    };
    for (const InverseCase& c : cases) {
        const Quaternion r = c.q.inverse();
        EXPECT_NEAR(r.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(r.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(r.z, c.expected.z, 1e-6f);
        EXPECT_NEAR(r.w, c.expected.w, 1e-6f);
    }
}

TEST(QuaternionInverse, ScaleFactorIsRoundedToFloat) {
    // n = 3: 1/3 rounded to float times w = 3 differs from 1.0 exactly like float arithmetic.
    const Quaternion r = inverse(Quaternion{1, 1, 0, 1});
    const float third = 1.0f / 3.0f;
    EXPECT_EQ(r.x, -1.0f * third);
    EXPECT_EQ(r.w, 1.0f * third);
}

TEST(QuaternionNormalise, ScalesToUnitLength) {
    Quaternion q{0, 3, 0, 4};
    q.normalise();
    EXPECT_FLOAT_EQ(q.y, 0.6f);
    EXPECT_FLOAT_EQ(q.w, 0.8f);
}

struct RotateCase {
    Quaternion q;
    Vector3 v;
    Vector3 expected;
};

TEST(QuaternionRotate, MatchesMatrixConvention) {
    const Quaternion zQuarter{0, 0, kHalfSqrt2, kHalfSqrt2};
    const Quaternion xQuarter{kHalfSqrt2, 0, 0, kHalfSqrt2};
    const RotateCase cases[] = {
        {{}, {0, 0, 1}, {0, 0, 1}},
        {zQuarter, {1, 0, 0}, {0, 1, 0}},
        {zQuarter, {0, 1, 0}, {-1, 0, 0}},
        {xQuarter, {0, 1, 0}, {0, 0, 1}},
    };
    for (const RotateCase& c : cases) {
        expectVectorNear(c.q.rotate(c.v), c.expected);
        // The rotation matrix applied to a row vector agrees with rotate().
        expectVectorNear(c.q.toMatrix().transformPoint(c.v), c.expected);
    }
}

TEST(QuaternionToMatrix, TableForGeneralQuaternion) {
    // Not normalised on purpose: the table is applied as is.
    const Quaternion q{1, 2, 3, 4};
    const Matrix4 expected = makeMatrix({1 - 2 * (4 + 9), 2 * (2 + 12), 2 * (3 - 8), 0, //
                                         2 * (2 - 12), 1 - 2 * (1 + 9), 2 * (6 + 4), 0, //
                                         2 * (3 + 8), 2 * (6 - 4), 1 - 2 * (1 + 4), 0,  //
                                         0, 0, 0, 1});
    expectMatrixNear(toMatrix(q), expected, 0.0f);
}

TEST(Matrix4Operations, MultiplyIsLeftToRightForRowVectors) {
    const Matrix4 rotate = Quaternion{0, 0, kHalfSqrt2, kHalfSqrt2}.toMatrix();
    const Matrix4 move = Matrix4::translation(10, 0, 0);
    // Rotate first, then move: (1,0,0) -> (0,1,0) -> (10,1,0).
    expectVectorNear((rotate * move).transformPoint({1, 0, 0}), {10, 1, 0});
    // Move first, then rotate: (1,0,0) -> (11,0,0) -> (0,11,0).
    expectVectorNear(multiply(move, rotate).transformPoint({1, 0, 0}), {0, 11, 0});
}

TEST(Matrix4Operations, TransformVectorAndPointWithoutDivide) {
    const Matrix4 m = makeMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const float v[4] = {1, 0, -1, 2};
    float out[4];
    m.transform(v, out);
    EXPECT_EQ(out[0], 1 - 9 + 26);
    EXPECT_EQ(out[1], 2 - 10 + 28);
    EXPECT_EQ(out[2], 3 - 11 + 30);
    EXPECT_EQ(out[3], 4 - 12 + 32);
    // w of the point would be 4 + 8 + 12 + 16 = 40; the point keeps x, y, z undivided.
    const Vector3 p = m.transformPoint({1, 1, 1});
    EXPECT_EQ(p.x, 1 + 5 + 9 + 13);
    EXPECT_EQ(p.y, 2 + 6 + 10 + 14);
    EXPECT_EQ(p.z, 3 + 7 + 11 + 15);
    float aliased[4] = {1, 0, -1, 2};
    m.transform(aliased, aliased);
    EXPECT_EQ(aliased[3], 24);
}

TEST(Matrix4Operations, Determinant) {
    EXPECT_EQ(Matrix4{}.determinant(), 1.0f);
    EXPECT_NEAR(Matrix4::scaling(0.2f, 0.2f, 0.01f).determinant(), 0.0004f, 1e-9f);
    const Matrix4 general = makeMatrix({2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 0, 2, 1});
    EXPECT_FLOAT_EQ(determinant(general), -25.0f);
    const Matrix4 singular = makeMatrix({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 1});
    EXPECT_EQ(singular.determinant(), 0.0f);
}

TEST(Matrix4Invert, SmallDeterminantLeavesMatrixUnchanged) {
    Matrix4 nearlySingular = Matrix4::scaling(0.2f, 0.2f, 0.01f);
    const Matrix4 before = nearlySingular;
    EXPECT_FALSE(nearlySingular.invert());
    EXPECT_EQ(std::memcmp(&before, &nearlySingular, sizeof before), 0);

    Matrix4 invertible = Matrix4::scaling(0.2f, 0.2f, 0.1f);
    EXPECT_TRUE(invert(invertible));
    expectMatrixNear(invertible, Matrix4::scaling(5, 5, 10), 1e-4f);

    Matrix4 nanMatrix = Matrix4::scaling(std::numeric_limits<float>::quiet_NaN(), 1, 1);
    EXPECT_FALSE(nanMatrix.invert());
}

TEST(Matrix4Invert, GeneralMatrixTimesInverseIsIdentity) {
    const Matrix4 m = makeMatrix({2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 0, 2, 1});
    Matrix4 inverted = m;
    ASSERT_TRUE(inverted.invert());
    expectMatrixNear(m * inverted, Matrix4{});
    expectMatrixNear(inverted * m, Matrix4{});

    Transform t;
    t.position = {3, -4, 5};
    t.rotation = {0.1f, 0.7f, -0.2f, 0.67f};
    t.rotation.normalise();
    const Matrix4 world = t.toWorldMatrix();
    Matrix4 back = world;
    ASSERT_TRUE(back.invert());
    expectVectorNear(back.transformPoint(world.transformPoint({1, 2, 3})), {1, 2, 3}, 1e-4f);
}

struct WorldCase {
    std::string name;
    Transform transform;
    Vector3 point;
    Vector3 expected;
};

TEST(TransformWorldMatrix, PlacementRule) {
    const Quaternion zQuarter{0, 0, kHalfSqrt2, kHalfSqrt2};
    Transform identity;
    Transform mirrored;
    mirrored.sign = -1;
    Transform stretchedAlongY;
    stretchedAlongY.scale = {2, 1, 1};
    stretchedAlongY.stretchRotation = zQuarter;
    Transform stretchedPlain;
    stretchedPlain.scale = {2, 1, 1};
    Transform full; // scale, then rotate, then mirror, then move
    full.scale = {2, 3, 4};
    full.rotation = zQuarter;
    full.sign = -1;
    full.position = {10, 20, 30};

    const WorldCase cases[] = {
        {"identity", identity, {1, 2, 3}, {1, 2, 3}},
        {"sign", mirrored, {1, 2, 3}, {-1, -2, -3}},
        {"stretch axis y, x untouched", stretchedAlongY, {1, 0, 0}, {1, 0, 0}},
        {"stretch axis y, y doubled", stretchedAlongY, {0, 1, 0}, {0, 2, 0}},
        {"plain stretch", stretchedPlain, {1, 1, 0}, {2, 1, 0}},
        // (1,1,1) -> (2,3,4) -> rotated about z (x->y, y->-x): (-3,2,4) -> (3,-2,-4) -> moved.
        {"full composition", full, {1, 1, 1}, {13, 18, 26}},
    };
    for (const WorldCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectVectorNear(toWorldMatrix(c.transform).transformPoint(c.point), c.expected);
    }
    expectMatrixNear(identity.toWorldMatrix(), Matrix4{}, 0.0f);
    expectMatrixNear(mirrored.toWorldMatrix(), Matrix4::scaling(-1, -1, -1), 0.0f);
}

TEST(TransformWorldMatrix, TranslationInFourthRow) {
    Transform t;
    t.position = {7, 8, 9};
    const Matrix4 world = t.toWorldMatrix();
    EXPECT_EQ(world.m[12], 7);
    EXPECT_EQ(world.m[13], 8);
    EXPECT_EQ(world.m[14], 9);
    EXPECT_EQ(world.m[3], 0);
    EXPECT_EQ(world.m[15], 1);
}

// The shorter routes of toWorldMatrix and invert against the general forms, value for value
// (only the sign of a zero may differ), over random placements and the degenerate ones.
bool sameValue(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

void expectSameValues(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(sameValue(actual.m[i], expected.m[i]))
            << "element " << i << ": " << actual.m[i] << " vs " << expected.m[i];
}

std::vector<Transform> placements() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1, 1), wide(-1000, 1000), size(-8, 8);
    std::vector<Transform> list;
    for (int i = 0; i < 2000; ++i) {
        Transform t;
        t.position = {wide(random), wide(random), wide(random)};
        t.rotation = {unit(random), unit(random), unit(random), unit(random)};
        // A quarter of the placements have no stretch rotation, the others an arbitrary one.
        if (i % 4 != 0)
            t.stretchRotation = {unit(random), unit(random), unit(random), unit(random)};
        if (i % 2 == 0) { // normalised, as animators produce; odd ones stay as stored
            t.rotation.normalise();
            t.stretchRotation.normalise();
        }
        t.scale = {size(random), size(random), size(random)};
        t.sign = i % 3 == 0 ? -1.0f : 1.0f;
        if (i % 7 == 0)
            t.scale.y = 0.0f; // flat: not invertible
        if (i % 11 == 0)
            t.scale = {1e-2f, 1e-2f, 2.0f}; // determinant just under the limit
        list.push_back(t);
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Transform t;
    t.scale.x = inf;
    list.push_back(t);
    t = {};
    t.position.y = inf;
    list.push_back(t);
    t = {};
    t.position.z = nan;
    list.push_back(t);
    t = {};
    t.rotation = {1e30f, 0, 0, 1};
    list.push_back(t);
    t = {};
    t.stretchRotation = {0, 0, 0, 0};
    t.scale = {2, 3, 4};
    list.push_back(t);
    t = {};
    t.sign = 0.0f;
    list.push_back(t);
    return list;
}

TEST(TransformWorldMatrix, SameValuesAsTheFiveProducts) {
    const std::vector<Transform> list = placements();
    for (const Transform& t : list)
        expectSameValues(t.toWorldMatrix(), toWorldMatrixByProducts(t));

    // Several at once, the degenerate ones among them; the count leaves a partial group.
    std::vector<const Transform*> pointers;
    for (const Transform& t : list)
        pointers.push_back(&t);
    // The degenerate placements (last in the list) go first, inside whole groups.
    std::rotate(pointers.begin(), pointers.end() - 6, pointers.end());
    pointers.pop_back();
    ASSERT_NE(pointers.size() % 4, 0u);
    std::vector<Matrix4> worlds(pointers.size());
    toWorldMatrices(pointers.data(), pointers.size(), worlds.data());
    for (size_t i = 0; i < pointers.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameValues(worlds[i], toWorldMatrixByProducts(*pointers[i]));
    }
}

TEST(Matrix4Invert, SameValuesAsTheCofactorRule) {
    std::vector<Matrix4> matrices;
    for (const Transform& t : placements())
        matrices.push_back(t.toWorldMatrix());
    Matrix4 projective = makeMatrix({2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 0, 2, 1});
    matrices.push_back(projective);
    Matrix4 lastColumnNotOne = Matrix4::scaling(2, 3, 4);
    lastColumnNotOne.m[15] = 2.0f;
    matrices.push_back(lastColumnNotOne);
    for (const Matrix4& m : matrices) {
        Matrix4 fast = m;
        Matrix4 general = m;
        const bool inverted = fast.invert();
        ASSERT_EQ(inverted, invertByCofactors(general));
        expectSameValues(fast, general);
        if (!inverted)
            expectSameValues(fast, m);
    }
}

// The quaternion inverse rounds 1 / n once, in float; that must equal rounding the double
// quotient to float, for every kind of n (tiny, huge, subnormal, edges of a binade).
TEST(QuaternionInverse, FloatQuotientEqualsTheRoundedDoubleQuotient) {
    std::mt19937 random(9);
    std::uniform_int_distribution<uint32_t> bits(1, 0x7F7FFFFFu); // positive finite floats
    for (int i = 0; i < 2000000; ++i) {
        uint32_t b = bits(random);
        if (i % 4 == 0)
            b = (b & 0x7F800000u) | (i & 1 ? 0x007FFFFFu : 0u);
        float n;
        std::memcpy(&n, &b, sizeof n);
        ASSERT_EQ(1.0f / n, static_cast<float>(1.0 / static_cast<double>(n))) << "bits " << b;
    }
    std::uniform_real_distribution<float> unit(-3, 3);
    for (int i = 0; i < 10000; ++i) {
        const Quaternion q{unit(random), unit(random), unit(random), unit(random)};
        const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        const float r = static_cast<float>(1.0 / static_cast<double>(n));
        const Quaternion inv = q.inverse();
        ASSERT_EQ(inv.x, -q.x * r);
        ASSERT_EQ(inv.y, -q.y * r);
        ASSERT_EQ(inv.z, -q.z * r);
        ASSERT_EQ(inv.w, q.w * r);
    }
}

} // namespace
} // namespace KAZ
