#include "core/Math.h"

#include <cmath>

namespace KAZ {

namespace {

Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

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
    const float r = static_cast<float>(1.0 / static_cast<double>(n));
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

Matrix4 Quaternion::toMatrix() const {
    Matrix4 r;
    r.at(0, 0) = 1.0f - 2.0f * (y * y + z * z);
    r.at(0, 1) = 2.0f * (x * y + z * w);
    r.at(0, 2) = 2.0f * (x * z - y * w);
    r.at(1, 0) = 2.0f * (x * y - z * w);
    r.at(1, 1) = 1.0f - 2.0f * (x * x + z * z);
    r.at(1, 2) = 2.0f * (y * z + x * w);
    r.at(2, 0) = 2.0f * (x * z + y * w);
    r.at(2, 1) = 2.0f * (y * z - x * w);
    r.at(2, 2) = 1.0f - 2.0f * (x * x + y * y);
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

bool isFinite(float x) {
    return x - x == 0.0f; // false for infinities and NaN
}

// A finite matrix whose last column is (0, 0, 0, 1), as every placement is.
bool isFiniteAffine(const Matrix4& a) {
    if (a.m[3] != 0.0f || a.m[7] != 0.0f || a.m[11] != 0.0f || a.m[15] != 1.0f) {
        return false;
    }
    bool finite = true;
    for (float x : a.m) {
        finite &= isFinite(x);
    }
    return finite;
}

// invertByCofactors for a finite affine matrix, term for term: in every 3 x 3 minor that
// contains column 3, the entries of that column are exact zeros and a one, so each product with
// them is an exact zero (or the other factor) and each sum with such a zero is exact. Dropping
// those terms leaves the same values (a zero may differ in sign only), computed in the same order.
bool invertAffine(Matrix4& matrix) {
    const Matrix4 a = matrix;
    auto e = [&](int row, int column) { return a.at(row, column); };
    // The minor of upper-left element (row, column): the 2 x 2 determinant of the other two rows
    // and columns of the upper-left block.
    auto minor2 = [&](int row, int column) {
        const int r0 = row == 0 ? 1 : 0, r1 = row == 2 ? 1 : 2;
        const int c0 = column == 0 ? 1 : 0, c1 = column == 2 ? 1 : 2;
        return e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
    };
    // The cofactor expansion along row 0 of the determinant, in its order.
    const float c00 = minor2(0, 0);
    const float c01 = -minor2(0, 1);
    const float c02 = minor2(0, 2);
    const float d = e(0, 0) * c00 + e(0, 1) * c01 + e(0, 2) * c02;
    if (!(std::fabs(static_cast<double>(d)) >= 0.0005)) {
        return false;
    }
    const float scale = 1.0f / d;
    Matrix4 r;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const float value = minor2(column, row);
            r.at(row, column) = ((row + column) % 2 == 0 ? value : -value) * scale;
        }
        r.at(row, 3) = 0.0f;
    }
    // Row 3: the cofactors of column 3, whose minors are full 3 x 3 determinants over the two
    // other upper rows and the translation row.
    for (int column = 0; column < 3; ++column) {
        const int r0 = column == 0 ? 1 : 0, r1 = column == 2 ? 1 : 2;
        const float m = e(r0, 0) * (e(r1, 1) * e(3, 2) - e(r1, 2) * e(3, 1)) -
                        e(r0, 1) * (e(r1, 0) * e(3, 2) - e(r1, 2) * e(3, 0)) +
                        e(r0, 2) * (e(r1, 0) * e(3, 1) - e(r1, 1) * e(3, 0));
        r.at(3, column) = (column % 2 == 0 ? -m : m) * scale;
    }
    // The minor of element (3, 3) is the upper-left determinant, computed exactly as d.
    r.at(3, 3) = d * scale;
    matrix = r;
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
// or of the rotations' row and column 3, summed in the products' order; for a finite result the
// dropped terms were exact zeros and the values are those of toWorldMatrixByProducts (a zero may
// differ in sign only). A non-finite result takes the full products, where 0 x infinity counts.
Matrix4 Transform::toWorldMatrix() const {
    const Matrix4 u = stretchRotation.toMatrix();
    const Matrix4 unstretch = stretchRotation.inverse().toMatrix();
    const Matrix4 r = rotation.toMatrix();
    const float s[3] = {scale.x, scale.y, scale.z};
    float a[3][3]; // U' x S
    float b[3][3]; // x U
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            a[row][column] = unstretch.at(row, column) * s[column];
        }
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            b[row][column] = a[row][0] * u.at(0, column) + a[row][1] * u.at(1, column) +
                             a[row][2] * u.at(2, column);
        }
    }
    Matrix4 world; // x R x F x T
    bool finite = true;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const float value = (b[row][0] * r.at(0, column) + b[row][1] * r.at(1, column) +
                                 b[row][2] * r.at(2, column)) *
                                sign;
            world.at(row, column) = value;
            finite &= isFinite(value);
        }
    }
    const float p[3] = {position.x, position.y, position.z};
    for (int column = 0; column < 3; ++column) {
        world.at(3, column) = p[column];
        finite &= isFinite(p[column]);
    }
    return finite ? world : toWorldMatrixByProducts(*this);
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
