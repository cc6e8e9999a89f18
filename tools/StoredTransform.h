#pragma once

#include "core/Math.h"

namespace KAZ {

// The 3 x 3 part of a placement split into stretch and rotation, p x M = p x P x R x F, with P
// symmetric (the stretch along its own axes), R a proper rotation and F = sign x identity.
struct PlacementParts {
    double stretch[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The stretch's axes (rows) and the lengths along them.
    double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double scale[3] = {1, 1, 1};
    float sign = 1.0f;
    // The matrix flattens space (a zero scale): the rotation could not be recovered.
    bool degenerate = false;
};

// Polar decomposition of the upper 3 x 3 of a world matrix (row vectors). A stretch whose axes
// are the local axes keeps them in that order, so a plain scale stays a plain scale.
PlacementParts splitPlacement(const Matrix4& world);

// The transform a scene file stores for a world matrix: position, the inverse of the rotation,
// the inverse of the stretch axes' rotation, the scale along those axes and the mirroring sign,
// so that the loader's placement (rotations inverted, Transform::toWorldMatrix) gives the
// matrix back, shear included. `previous`, the stored key before this one, keeps both
// quaternions on its side (the player interpolates keys without taking the shorter way
// round) and lends its rotation to a key that flattens space.
Transform storedTransform(const Matrix4& world, const Transform* previous = nullptr);

// The quaternion whose rotation matrix (Quaternion::toMatrix) is `rotation`, a proper rotation
// in row-vector form.
Quaternion quaternionOf(const double rotation[3][3]);

} // namespace KAZ
