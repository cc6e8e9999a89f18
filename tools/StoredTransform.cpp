/*
 * Breaks a world matrix into the parts a transform key stores. storedTransform calls
 * splitPlacement, which finds the stretch from the eigenvectors of M x M^T and divides it out to
 * leave the rotation; quaternionOf then turns the axes and the rotation into quaternions. Nothing
 * is kept between calls, so a sequence of keys is converted in order, with the last result passed
 * as previous.
 */
#include "tools/StoredTransform.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

namespace {

using M3 = double[3][3];

// Eigenvalues and eigenvectors (the columns of `vectors`) of a symmetric matrix, by Jacobi
// rotations: few steps for 3 x 3 and exact for the diagonal matrices of plain scales.
void symmetricEigen(const M3 input, double values[3], M3 vectors) {
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            a[r][c] = input[r][c];
            vectors[r][c] = r == c ? 1.0 : 0.0;
        }
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        // Both sums are of squares, so 1e-30 means off-diagonal terms of about 1e-15 of the
        // diagonal. A diagonal input stops here before any rotation, with the vectors still the
        // identity and the values in axis order; they are not sorted later.
        if (off <= 1e-30 * diagonal || off == 0.0)
            break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0.0)
                    continue;
                // Leads to the smaller of the two angles that clear a[p][q], at most 45 degrees.
                // For diagonal terms 2 and 2 with 1 between them, theta = 0 and t = 1, so c = s =
                // 0.7071 and the diagonal becomes 1 and 3.
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The rows get the same rotation as the columns, which keeps the matrix symmetric
                // and its eigenvalues unchanged.
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = vectors[k][p], vkq = vectors[k][q];
                    vectors[k][p] = c * vkp - s * vkq;
                    vectors[k][q] = s * vkp + c * vkq;
                }
            }
    }
    for (int i = 0; i < 3; ++i)
        values[i] = a[i][i];
}

double determinant3(const M3 m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Quaternion sameSide(const Quaternion& previous, Quaternion q) {
    // q and -q are the same rotation; a negative dot product means the negated one lies nearer to
    // previous.
    if (dot(previous, q) < 0.0f)
        q = {-q.x, -q.y, -q.z, -q.w};
    return q;
}

} // namespace

Quaternion quaternionOf(const double m[3][3]) {
    const double trace = m[0][0] + m[1][1] + m[2][2];
    double x, y, z, w;
    // The branches take the root for a component of at least about one half and divide the others
    // by it, which avoids a tiny divisor. A quarter turn with m[0][1] = 1, m[1][0] = -1 and
    // m[2][2] = 1 has trace 1, so w = 0.7071 and z = 2 / (4 x 0.7071) = 0.7071.
    if (trace > 0) {
        w = std::sqrt(1.0 + trace) / 2;
        x = (m[1][2] - m[2][1]) / (4 * w);
        y = (m[2][0] - m[0][2]) / (4 * w);
        z = (m[0][1] - m[1][0]) / (4 * w);
    } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
        x = std::sqrt(std::max(0.0, 1.0 + m[0][0] - m[1][1] - m[2][2])) / 2;
        w = (m[1][2] - m[2][1]) / (4 * x);
        y = (m[0][1] + m[1][0]) / (4 * x);
        z = (m[0][2] + m[2][0]) / (4 * x);
    } else if (m[1][1] >= m[2][2]) {
        y = std::sqrt(std::max(0.0, 1.0 + m[1][1] - m[0][0] - m[2][2])) / 2;
        w = (m[2][0] - m[0][2]) / (4 * y);
        x = (m[0][1] + m[1][0]) / (4 * y);
        z = (m[1][2] + m[2][1]) / (4 * y);
    } else {
        z = std::sqrt(std::max(0.0, 1.0 + m[2][2] - m[0][0] - m[1][1])) / 2;
        w = (m[0][1] - m[1][0]) / (4 * z);
        x = (m[0][2] + m[2][0]) / (4 * z);
        y = (m[1][2] + m[2][1]) / (4 * z);
    }
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(n > 0) || !std::isfinite(n))
        return {};
    return {float(x / n), float(y / n), float(z / n), float(w / n)};
}

PlacementParts splitPlacement(const Matrix4& world) {
    PlacementParts parts;
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = world.at(r, c);
    // Negating all nine entries flips the sign of a 3 x 3 determinant. A diagonal of -2, 3, 4
    // becomes 2, -3, -4: sign -1, scales 2, 3, 4 and a half turn about the first axis as the
    // rotation.
    if (determinant3(m) < 0) {
        parts.sign = -1.0f;
        for (auto& row : m)
            for (double& value : row)
                value = -value;
    }
    // M x M^T = P x R x R^T x P = P^2.
    double squared[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            squared[r][c] = m[r][0] * m[c][0] + m[r][1] * m[c][1] + m[r][2] * m[c][2];
    double values[3], vectors[3][3];
    symmetricEigen(squared, values, vectors);
    for (int i = 0; i < 3; ++i) {
        // The eigenvalues are squared lengths; rounding can leave a zero one slightly negative,
        // hence the clamp before the root.
        parts.scale[i] = std::sqrt(std::max(0.0, values[i]));
        for (int k = 0; k < 3; ++k)
            parts.axes[i][k] = vectors[k][i];
    }
    // The axes as rows of a proper rotation.
    if (determinant3(parts.axes) < 0)
        for (double& value : parts.axes[2])
            value = -value;

    const double largest = std::max({parts.scale[0], parts.scale[1], parts.scale[2]});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // An axis enters the product twice, so turning the third one round above leaves the
            // stretch as it was.
            double p = 0;
            for (int i = 0; i < 3; ++i)
                p += parts.scale[i] * parts.axes[i][r] * parts.axes[i][c];
            parts.stretch[r][c] = p;
        }
    const double smallest = std::min({parts.scale[0], parts.scale[1], parts.scale[2]});
    // The inverse below divides by the scales, so a ratio of 1e-7 or less counts as flat. The
    // rotation then keeps its initial identity, while sign, scale, axes and stretch are already
    // filled.
    if (!(largest > 0) || !std::isfinite(largest) || smallest <= largest * 1e-7) {
        parts.degenerate = true;
        return parts;
    }
    // R = P^-1 x M.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double value = 0;
            for (int k = 0; k < 3; ++k) {
                double inverse = 0;
                for (int i = 0; i < 3; ++i)
                    inverse += parts.axes[i][r] * parts.axes[i][k] / parts.scale[i];
                value += inverse * m[k][c];
            }
            parts.rotation[r][c] = value;
        }
    return parts;
}

Transform storedTransform(const Matrix4& world, const Transform* previous) {
    const PlacementParts parts = splitPlacement(world);
    Transform t;
    t.position = {world.at(3, 0), world.at(3, 1), world.at(3, 2)};
    t.sign = parts.sign;
    t.scale = {float(parts.scale[0]), float(parts.scale[1]), float(parts.scale[2])};
    // The loader inverts both quaternions: U = rotation of the axes (rows), R the rotation.
    t.stretchRotation = quaternionOf(parts.axes).inverse();
    // A flat key without a previous one falls through to the identity that splitPlacement left in
    // the rotation.
    if (parts.degenerate && previous)
        t.rotation = previous->rotation;
    else
        t.rotation = quaternionOf(parts.rotation).inverse();
    // previous must be a stored key, with its quaternions already inverted like these, or the
    // comparison means nothing.
    if (previous) {
        t.rotation = sameSide(previous->rotation, t.rotation);
        t.stretchRotation = sameSide(previous->stretchRotation, t.stretchRotation);
    }
    return t;
}

} // namespace KAZ
