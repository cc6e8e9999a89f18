#pragma once

#include <cstddef>
#include <type_traits>

namespace KAZ {

struct Matrix4;

// Plain float aggregates: file loaders copy these straight from raw float records, so their
// layout (and nothing else) is fixed.

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// (x, y, z, w) with w last; default is the identity rotation.
struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    Quaternion inverse() const;
    void normalise();
    Vector3 rotate(const Vector3& v) const;
    Matrix4 toMatrix() const;
};

// Row-major, row vectors multiplied from the left (p' = p x M): element (r, c) is m[4r + c] and
// the translation sits in m[12..14]. Default is the identity.
struct Matrix4 {
    float m[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                   0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    float& at(int row, int column) { return m[4 * row + column]; }
    float at(int row, int column) const { return m[4 * row + column]; }

    static Matrix4 identity() { return Matrix4{}; }
    static Matrix4 scaling(float x, float y, float z);
    static Matrix4 translation(float x, float y, float z);

    // this x other.
    Matrix4 multiply(const Matrix4& other) const;
    Matrix4 operator*(const Matrix4& other) const { return multiply(other); }

    // (v[0..3]) x M into out[0..3]; out may alias v.
    void transform(const float v[4], float out[4]) const;
    // (x, y, z, 1) x M keeping x, y, z; no division by w.
    Vector3 transformPoint(const Vector3& p) const;

    float determinant() const;
    // False (matrix unchanged) when the determinant is too close to zero.
    bool invert();
};

// Decomposed placement: exactly 15 floats in this order (scene and track records store them
// verbatim).
struct Transform {
    Vector3 position;
    Quaternion rotation;
    Quaternion stretchRotation;
    Vector3 scale{1.0f, 1.0f, 1.0f};
    float sign = 1.0f;

    // U' x S x U x R x F x T: stretch along the stretch axes, rotate, mirror by sign, move.
    Matrix4 toWorldMatrix() const;
};

static_assert(sizeof(Vector3) == 12 && std::is_standard_layout_v<Vector3>);
static_assert(sizeof(Quaternion) == 16 && std::is_standard_layout_v<Quaternion>);
static_assert(sizeof(Matrix4) == 64 && std::is_standard_layout_v<Matrix4>);
static_assert(sizeof(Transform) == 60 && std::is_standard_layout_v<Transform>);
static_assert(std::is_trivially_copyable_v<Transform> && std::is_trivially_copyable_v<Matrix4>);

// Vector arithmetic.
Vector3 add(const Vector3& a, const Vector3& b);
Vector3 subtract(const Vector3& a, const Vector3& b);
Vector3 multiply(const Vector3& v, float s);
float dot(const Vector3& a, const Vector3& b);
Vector3 cross(const Vector3& a, const Vector3& b);
float length(const Vector3& v);
// The unit vector along `v`; a zero vector stays zero instead of turning into NaNs.
Vector3 normalize(const Vector3& v);

// Free-function spellings of the same operations.
float dot(const Quaternion& a, const Quaternion& b);
Quaternion inverse(const Quaternion& q);
void normalise(Quaternion& q);
Vector3 rotate(const Quaternion& q, const Vector3& v);
Matrix4 toMatrix(const Quaternion& q);
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
Vector3 transformPoint(const Matrix4& matrix, const Vector3& p);
float determinant(const Matrix4& matrix);
bool invert(Matrix4& matrix);
Matrix4 toWorldMatrix(const Transform& transform);
// out[k] = transforms[k]->toWorldMatrix() for k < count, value for value, several at a time.
void toWorldMatrices(const Transform* const* transforms, size_t count, Matrix4* out);

// The general forms behind Matrix4::invert and Transform::toWorldMatrix, which take shorter
// routes to the same values when they can: every element's cofactor times 1 / d, and the five
// full matrix products.
bool invertByCofactors(Matrix4& matrix);
Matrix4 toWorldMatrixByProducts(const Transform& transform);

} // namespace KAZ
