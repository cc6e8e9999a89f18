#include "core/Math.h"

#include <cmath>

#include "core/Simd.h"

namespace KAZ {

Vector3 add(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vector3 subtract(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vector3 multiply(const Vector3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}

float dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(const Vector3& v) {
    return std::sqrt(dot(v, v));
}

Vector3 normalize(const Vector3& v) {
    const float l = length(v);
    if (l == 0.0f)
        return v;
    return {v.x / l, v.y / l, v.z / l};
}

namespace {

// Determinant of the 3 x 3 minor left after removing row `skipRow` and column `skipColumn`.
float minorOf(const Matrix4& a, int skipRow, int skipColumn) {
    int rows[3];
    int columns[3];
    for (int i = 0, r = 0, c = 0; i < 4; ++i) {
        if (i != skipRow) {
            rows[r++] = i;
        }
        if (i != skipColumn) {
            columns[c++] = i;
        }
    }
    auto e = [&](int r, int c) { return a.at(rows[r], columns[c]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

float cofactor(const Matrix4& a, int row, int column) {
    const float value = minorOf(a, row, column);
    return ((row + column) % 2 == 0) ? value : -value;
}

} // namespace

Quaternion Quaternion::inverse() const {
    const float n = x * x + y * y + z * z + w * w;
    // `!(n > 0)` also catches NaN.
    if (!(n > 0.0f)) {
        return Quaternion{};
    }
    // 1 / n rounded to a float. Dividing in float gives exactly the double quotient rounded to
    // float: a double carries at least 2 x 24 + 2 significant bits, which makes the second
    // rounding harmless for a quotient; the float division is the shorter one.
    const float r = 1.0f / n;
    return {-x * r, -y * r, -z * r, w * r};
}

void Quaternion::normalise() {
    const float s = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
    x *= s;
    y *= s;
    z *= s;
    w *= s;
}

Vector3 Quaternion::rotate(const Vector3& v) const {
    const Vector3 u{x, y, z};
    const Vector3 t = cross(u, v);
    const Vector3 ut = cross(u, t);
    return {v.x + 2.0f * w * t.x + 2.0f * ut.x, v.y + 2.0f * w * t.y + 2.0f * ut.y,
            v.z + 2.0f * w * t.z + 2.0f * ut.z};
}

namespace {

// The upper-left 3 x 3 block of a quaternion's rotation matrix (the rest is the identity's).
struct RotationBlock {
    float e[3][3];
};

inline RotationBlock rotationBlock(const Quaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)},
             {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)},
             {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)}}};
}

} // namespace

Matrix4 Quaternion::toMatrix() const {
    const RotationBlock block = rotationBlock(*this);
    Matrix4 r;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            r.at(row, column) = block.e[row][column];
        }
    }
    return r;
}

Matrix4 Matrix4::scaling(float x, float y, float z) {
    Matrix4 r;
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

Matrix4 Matrix4::translation(float x, float y, float z) {
    Matrix4 r;
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

Matrix4 Matrix4::multiply(const Matrix4& other) const {
    Matrix4 r;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            r.at(row, column) = at(row, 0) * other.at(0, column) +
                                at(row, 1) * other.at(1, column) +
                                at(row, 2) * other.at(2, column) + at(row, 3) * other.at(3, column);
        }
    }
    return r;
}

void Matrix4::transform(const float v[4], float out[4]) const {
    float r[4];
    for (int column = 0; column < 4; ++column) {
        r[column] = v[0] * at(0, column) + v[1] * at(1, column) + v[2] * at(2, column) +
                    v[3] * at(3, column);
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = r[i];
    }
}

Vector3 Matrix4::transformPoint(const Vector3& p) const {
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
            p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

float Matrix4::determinant() const {
    float d = 0.0f;
    for (int column = 0; column < 4; ++column) {
        d += at(0, column) * cofactor(*this, 0, column);
    }
    return d;
}

bool invertByCofactors(Matrix4& matrix) {
    const float d = matrix.determinant();
    if (!(std::fabs(static_cast<double>(d)) >= 0.0005)) {
        return false;
    }
    const float scale = 1.0f / d;
    Matrix4 r;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            r.at(row, column) = cofactor(matrix, column, row) * scale;
        }
    }
    matrix = r;
    return true;
}

namespace {

#if KAZ_SSE
__m128 loadRow(const Matrix4& a, int row) {
    return _mm_loadu_ps(&a.m[4 * row]);
}

template <int lane> __m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

// Lanes 0-2 finite (lane 3 is not looked at).
bool isFinite3(__m128 v) {
    const __m128 zero = _mm_setzero_ps();
    return (_mm_movemask_ps(_mm_cmpeq_ps(_mm_mul_ps(v, zero), zero)) & 7) == 7;
}

// (a0 b0 + a1 b1) + a2 b2 in lane 0, in that order.
__m128 dot3(__m128 a, __m128 b) {
    const __m128 p = _mm_mul_ps(a, b);
    return _mm_add_ss(_mm_add_ss(p, broadcast<1>(p)), broadcast<2>(p));
}

// a x b in lanes 0-2, each lane as the scalar cross product computes it.
__m128 cross3(__m128 a, __m128 b) {
    const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 aZxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 bZxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    return _mm_sub_ps(_mm_mul_ps(aYzx, bZxy), _mm_mul_ps(aZxy, bYzx));
}

// Row vector v (lanes 0-2) times the upper-left 3 x 3 block of rows m0-m2:
// (v0 m0 + v1 m1) + v2 m2, lane by lane.
__m128 times3(__m128 v, __m128 m0, __m128 m1, __m128 m2) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(broadcast<0>(v), m0), _mm_mul_ps(broadcast<1>(v), m1)),
                      _mm_mul_ps(broadcast<2>(v), m2));
}

// The rotation matrix block of four quaternions, one per lane (e[i][j]: element (i, j)), with
// rotationBlock's expressions in its order.
void rotationLanes(__m128 x, __m128 y, __m128 z, __m128 w, __m128 (&e)[3][3]) {
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    auto times = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    e[0][0] = _mm_sub_ps(one, times(two, _mm_add_ps(times(y, y), times(z, z))));
    e[0][1] = times(two, _mm_add_ps(times(x, y), times(z, w)));
    e[0][2] = times(two, _mm_sub_ps(times(x, z), times(y, w)));
    e[1][0] = times(two, _mm_sub_ps(times(x, y), times(z, w)));
    e[1][1] = _mm_sub_ps(one, times(two, _mm_add_ps(times(x, x), times(z, z))));
    e[1][2] = times(two, _mm_add_ps(times(y, z), times(x, w)));
    e[2][0] = times(two, _mm_add_ps(times(x, z), times(y, w)));
    e[2][1] = times(two, _mm_sub_ps(times(y, z), times(x, w)));
    e[2][2] = _mm_sub_ps(one, times(two, _mm_add_ps(times(x, x), times(y, y))));
}

// The rows of three quaternions' rotation matrices (rows[k][i]: row i of quaternion k's, fourth
// lane zero), with rotationBlock's values.
void rotationRows(const Quaternion (&q)[3], __m128 (&rows)[3][3]) {
    __m128 e[3][3];
    rotationLanes(
        _mm_setr_ps(q[0].x, q[1].x, q[2].x, 0.0f), _mm_setr_ps(q[0].y, q[1].y, q[2].y, 0.0f),
        _mm_setr_ps(q[0].z, q[1].z, q[2].z, 0.0f), _mm_setr_ps(q[0].w, q[1].w, q[2].w, 0.0f), e);
    for (int i = 0; i < 3; ++i) {
        __m128 spare = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(e[i][0], e[i][1], e[i][2], spare);
        for (int k = 0; k < 3; ++k) {
            rows[k][i] = e[i][k];
        }
    }
}
#else
Vector3 row3(const Matrix4& a, int row) {
    return {a.at(row, 0), a.at(row, 1), a.at(row, 2)};
}
#endif

bool isFinite(float x) {
    return x - x == 0.0f; // false for infinities and NaN
}

// A finite matrix whose last column is (0, 0, 0, 1), as every placement is.
bool isFiniteAffine(const Matrix4& a) {
    if (a.m[3] != 0.0f || a.m[7] != 0.0f || a.m[11] != 0.0f || a.m[15] != 1.0f) {
        return false;
    }
#if KAZ_SSE
    return isFinite3(loadRow(a, 0)) && isFinite3(loadRow(a, 1)) && isFinite3(loadRow(a, 2)) &&
           isFinite3(loadRow(a, 3));
#else
    bool finite = true;
    for (float x : a.m) {
        finite &= isFinite(x);
    }
    return finite;
#endif
}

// invertByCofactors for a finite affine matrix, term for term. In every 3 x 3 minor that contains
// column 3, that column holds exact zeros and a one, so each product with them is an exact zero
// (or the other factor) and each sum with such a zero is exact; what remains of the cofactor
// formula is, operation for operation, a cross or dot product of the rows below. The values are
// those of invertByCofactors (a zero may differ in sign only).
//   - The cofactors of the upper-left block's rows 0, 1, 2 are w1 x w2, w2 x w0, w0 x w1
//     (rows wi without their fourth element); element (r, c) of the inverse is cofactor (c, r).
//   - The determinant, expanded along row 0, is w0 . (w1 x w2); so is the minor of (3, 3).
//   - The cofactors of column 3 are -w1 . (w2 x p), w0 . (w2 x p), -w0 . (w1 x p), p being the
//     translation row.
bool invertAffine(Matrix4& matrix) {
#if KAZ_SSE
    const __m128 w0 = loadRow(matrix, 0), w1 = loadRow(matrix, 1), w2 = loadRow(matrix, 2);
    const __m128 p = loadRow(matrix, 3);
    __m128 k0 = cross3(w1, w2), k1 = cross3(w2, w0), k2 = cross3(w0, w1);
    const float d = _mm_cvtss_f32(dot3(w0, k0));
    if (!(std::fabs(static_cast<double>(d)) >= 0.0005)) {
        return false;
    }
    const float scale = 1.0f / d;
    const __m128 s = _mm_set1_ps(scale);
    const __m128 w2p = cross3(w2, p);
    const float t0 = -_mm_cvtss_f32(dot3(w1, w2p));
    const float t1 = _mm_cvtss_f32(dot3(w0, w2p));
    const float t2 = -_mm_cvtss_f32(dot3(w0, cross3(w1, p)));
    __m128 zero = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(k0, k1, k2, zero); // now the rows of the inverse's upper-left block
    const __m128 keepXyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    _mm_storeu_ps(&matrix.m[0], _mm_and_ps(_mm_mul_ps(k0, s), keepXyz));
    _mm_storeu_ps(&matrix.m[4], _mm_and_ps(_mm_mul_ps(k1, s), keepXyz));
    _mm_storeu_ps(&matrix.m[8], _mm_and_ps(_mm_mul_ps(k2, s), keepXyz));
    _mm_storeu_ps(&matrix.m[12], _mm_mul_ps(_mm_setr_ps(t0, t1, t2, d), s));
#else
    const Vector3 w0 = row3(matrix, 0), w1 = row3(matrix, 1), w2 = row3(matrix, 2);
    const Vector3 p = row3(matrix, 3);
    const Vector3 k[3] = {cross(w1, w2), cross(w2, w0), cross(w0, w1)};
    const float d = dot(w0, k[0]);
    if (!(std::fabs(static_cast<double>(d)) >= 0.0005)) {
        return false;
    }
    const float scale = 1.0f / d;
    const Vector3 w2p = cross(w2, p);
    const float t[4] = {-dot(w1, w2p), dot(w0, w2p), -dot(w0, cross(w1, p)), d};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const Vector3& kc = k[column];
            matrix.at(row, column) = (row == 0 ? kc.x : row == 1 ? kc.y : kc.z) * scale;
        }
        matrix.at(row, 3) = 0.0f;
    }
    for (int column = 0; column < 4; ++column) {
        matrix.at(3, column) = t[column] * scale;
    }
#endif
    return true;
}

} // namespace

bool Matrix4::invert() {
    return isFiniteAffine(*this) ? invertAffine(*this) : invertByCofactors(*this);
}

Matrix4 toWorldMatrixByProducts(const Transform& t) {
    const Matrix4 stretch = t.stretchRotation.toMatrix();
    const Matrix4 unstretch = t.stretchRotation.inverse().toMatrix();
    return unstretch * Matrix4::scaling(t.scale.x, t.scale.y, t.scale.z) * stretch *
           t.rotation.toMatrix() * Matrix4::scaling(t.sign, t.sign, t.sign) *
           Matrix4::translation(t.position.x, t.position.y, t.position.z);
}

// The five products, keeping only the terms that are not multiplied by an exact zero of S, F, T
// or of the rotations' row and column 3, summed in the products' order: row r of the upper-left
// block is ((u'_r * s) x U x R) * sign, with u'_r row r of U', and row 3 is the position. Without
// a stretch rotation (the common case) U and U' are the identity, u'_r * s x U is s_r in column r
// and zeros, and the row is (s_r * R_r) * sign. For a finite result every dropped term was an
// exact zero and the values are those of toWorldMatrixByProducts (a zero may differ in sign
// only); a non-finite result (where 0 x infinity would have counted) takes the full products.
Matrix4 Transform::toWorldMatrix() const {
    const bool unstretched = stretchRotation.x == 0.0f && stretchRotation.y == 0.0f &&
                             stretchRotation.z == 0.0f && stretchRotation.w == 1.0f;
    Matrix4 world;
    bool finite = true;
#if KAZ_SSE
    const __m128 s = _mm_setr_ps(scale.x, scale.y, scale.z, 0.0f);
    const __m128 f = _mm_set1_ps(sign);
    __m128 block[3];
    if (unstretched) {
        // Rows are assembled in registers: reading back rows just stored as single floats
        // would stall on every load.
        const RotationBlock r = rotationBlock(rotation);
        const float k[3] = {scale.x, scale.y, scale.z};
        for (int i = 0; i < 3; ++i) {
            block[i] =
                _mm_mul_ps(_mm_set1_ps(k[i]), _mm_setr_ps(r.e[i][0], r.e[i][1], r.e[i][2], 0.0f));
        }
    } else {
        __m128 rows[3][3]; // U, U', R
        rotationRows({stretchRotation, stretchRotation.inverse(), rotation}, rows);
        const __m128* u = rows[0];
        const __m128* r = rows[2];
        for (int i = 0; i < 3; ++i) {
            const __m128 a = _mm_mul_ps(rows[1][i], s);
            block[i] = times3(times3(a, u[0], u[1], u[2]), r[0], r[1], r[2]);
        }
    }
    const __m128 keepXyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    for (int i = 0; i < 3; ++i) {
        const __m128 value = _mm_mul_ps(block[i], f);
        finite &= isFinite3(value);
        _mm_storeu_ps(&world.m[4 * i], _mm_and_ps(value, keepXyz));
    }
#else
    const RotationBlock r = rotationBlock(rotation);
    RotationBlock u{}, unstretch{};
    if (!unstretched) {
        u = rotationBlock(stretchRotation);
        unstretch = rotationBlock(stretchRotation.inverse());
    }
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int row = 0; row < 3; ++row) {
        float block[3];
        if (unstretched) {
            for (int column = 0; column < 3; ++column) {
                block[column] = s[row] * r.e[row][column];
            }
        } else {
            const float a[3] = {unstretch.e[row][0] * s[0], unstretch.e[row][1] * s[1],
                                unstretch.e[row][2] * s[2]};
            float b[3];
            for (int column = 0; column < 3; ++column) {
                b[column] = a[0] * u.e[0][column] + a[1] * u.e[1][column] + a[2] * u.e[2][column];
            }
            for (int column = 0; column < 3; ++column) {
                block[column] =
                    b[0] * r.e[0][column] + b[1] * r.e[1][column] + b[2] * r.e[2][column];
            }
        }
        for (int column = 0; column < 3; ++column) {
            const float value = block[column] * sign;
            world.at(row, column) = value;
            finite &= isFinite(value);
        }
    }
#endif
    const float p[3] = {position.x, position.y, position.z};
    for (int column = 0; column < 3; ++column) {
        world.at(3, column) = p[column];
        finite &= isFinite(p[column]);
    }
    return finite ? world : toWorldMatrixByProducts(*this);
}

#if KAZ_SSE
namespace {

// Four placements, one per lane: the fields of Transform in their order.
struct PlacementLanes {
    __m128 f[15];
};

// toWorldMatrix's route with a stretch rotation, for four placements at once (without one, that
// route gives the same values as the shorter one): every lane does the route's operations in its
// order (Quaternion::inverse included), so each result has toWorldMatrix's values. A lane whose
// result is not finite is redone by the full products, as toWorldMatrix does.
void toWorldMatrices4(const Transform* const* transforms, Matrix4* out) {
    // Each placement is read as four runs of four floats (fields 0-3, 4-7, 8-11 and 11-14, all
    // inside its 15); transposing a run over the four placements gives one vector per field.
    PlacementLanes in;
    static constexpr int kRunStart[4] = {0, 4, 8, 11};
    for (int run = 0; run < 4; ++run) {
        __m128 v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_loadu_ps(reinterpret_cast<const float*>(transforms[k]) + kRunStart[run]);
        }
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (int k = 0; k < 4; ++k) {
            in.f[kRunStart[run] + k] = v[k];
        }
    }
    const __m128* p = &in.f[0];
    const __m128* q = &in.f[3];
    const __m128* u = &in.f[7];
    const __m128* s = &in.f[11];
    const __m128 sign = in.f[14];
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);

    // Quaternion::inverse of the stretch rotation: the identity where n is not above zero.
    const __m128 n =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(u[0], u[0]), _mm_mul_ps(u[1], u[1])),
                              _mm_mul_ps(u[2], u[2])),
                   _mm_mul_ps(u[3], u[3]));
    const __m128 valid = _mm_cmpgt_ps(n, zero);
    const __m128 r = _mm_div_ps(one, n);
    const __m128 minus = _mm_set1_ps(-0.0f);
    __m128 inverse[4];
    for (int c = 0; c < 3; ++c)
        inverse[c] = _mm_and_ps(valid, _mm_mul_ps(_mm_xor_ps(u[c], minus), r));
    inverse[3] = _mm_or_ps(_mm_and_ps(valid, _mm_mul_ps(u[3], r)), _mm_andnot_ps(valid, one));

    __m128 unstretch[3][3], stretch[3][3], rotation[3][3];
    rotationLanes(inverse[0], inverse[1], inverse[2], inverse[3], unstretch);
    rotationLanes(u[0], u[1], u[2], u[3], stretch);
    rotationLanes(q[0], q[1], q[2], q[3], rotation);

    __m128 valueBits = _mm_castsi128_ps(_mm_set1_epi32(-1)); // lanes whose values are finite
    auto keepFinite = [&](__m128 v) {
        valueBits = _mm_and_ps(valueBits, _mm_cmpeq_ps(_mm_mul_ps(v, zero), zero));
    };
    __m128 world[3][3];
    for (int row = 0; row < 3; ++row) {
        __m128 a[3], b[3];
        for (int c = 0; c < 3; ++c)
            a[c] = _mm_mul_ps(unstretch[row][c], s[c]);
        for (int c = 0; c < 3; ++c)
            b[c] = _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(a[0], stretch[0][c]), _mm_mul_ps(a[1], stretch[1][c])),
                _mm_mul_ps(a[2], stretch[2][c]));
        for (int c = 0; c < 3; ++c) {
            world[row][c] = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b[0], rotation[0][c]),
                                                             _mm_mul_ps(b[1], rotation[1][c])),
                                                  _mm_mul_ps(b[2], rotation[2][c])),
                                       sign);
            keepFinite(world[row][c]);
        }
    }
    for (int c = 0; c < 3; ++c)
        keepFinite(p[c]);

    // Back to one matrix per lane: transposing (element 0, 1, 2 of a row, 0) gives that row of
    // each lane's matrix.
    __m128 rows[4][4];
    for (int row = 0; row < 4; ++row) {
        __m128 c0 = row < 3 ? world[row][0] : p[0];
        __m128 c1 = row < 3 ? world[row][1] : p[1];
        __m128 c2 = row < 3 ? world[row][2] : p[2];
        __m128 c3 = row < 3 ? zero : one;
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        rows[row][0] = c0;
        rows[row][1] = c1;
        rows[row][2] = c2;
        rows[row][3] = c3;
    }
    const int finite = _mm_movemask_ps(valueBits);
    for (int k = 0; k < 4; ++k) {
        if (!(finite & (1 << k))) {
            out[k] = toWorldMatrixByProducts(*transforms[k]);
            continue;
        }
        for (int row = 0; row < 4; ++row)
            _mm_storeu_ps(&out[k].m[4 * row], rows[row][k]);
    }
}

} // namespace
#endif

void toWorldMatrices(const Transform* const* transforms, size_t count, Matrix4* out) {
    size_t i = 0;
#if KAZ_SSE
    for (; i + 4 <= count; i += 4) {
        toWorldMatrices4(transforms + i, out + i);
    }
#endif
    for (; i < count; ++i) {
        out[i] = transforms[i]->toWorldMatrix();
    }
}

float dot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

Quaternion inverse(const Quaternion& q) {
    return q.inverse();
}
void normalise(Quaternion& q) {
    q.normalise();
}
Vector3 rotate(const Quaternion& q, const Vector3& v) {
    return q.rotate(v);
}
Matrix4 toMatrix(const Quaternion& q) {
    return q.toMatrix();
}
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    return a.multiply(b);
}
Vector3 transformPoint(const Matrix4& matrix, const Vector3& p) {
    return matrix.transformPoint(p);
}
float determinant(const Matrix4& matrix) {
    return matrix.determinant();
}
bool invert(Matrix4& matrix) {
    return matrix.invert();
}
Matrix4 toWorldMatrix(const Transform& transform) {
    return transform.toWorldMatrix();
}

} // namespace KAZ
