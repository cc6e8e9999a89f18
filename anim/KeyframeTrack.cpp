/*
 * Samples keyframed values at a given time by blending the keys around it. An evaluate call folds
 * the time into the track's range, looks up the neighbouring key indices and hands them with a
 * blend fraction to the virtual interpolate, which the linear subclasses implement. The three
 * value types share this path through one template. Keys must be added in rising time order,
 * because nothing here sorts them and the lookup relies on it.
 */
#include "anim/KeyframeTrack.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

// Makes the first key later than t the segment's end, i2. With keys at 0, 1 and 3, t = 2 gives
// indices 0, 1, 2, 2 and a fraction of (2 - 1) / (3 - 1) = 0.5.
TrackSegment findTrackSegment(const float* times, std::size_t stride, std::int32_t count, float t) {
    // The stride counts floats, not bytes: 2 for FloatKey, 4 for Vec3Key and 16 for TransformKey.
    auto keyTime = [&](std::int32_t i) { return times[static_cast<std::size_t>(i) * stride]; };
    std::int32_t i = 0;
    // A NaN time fails the comparison at once and stops at the first key.
    while (i < count && t >= keyTime(i)) {
        ++i;
    }
    const std::int32_t last = count - 1;
    auto clampIndex = [last](std::int32_t k) { return std::clamp(k, std::int32_t{0}, last); };
    TrackSegment segment;
    // When t has reached the last key, i equals count and is pulled back, so the final segment is
    // used with a fraction of 1 at that key's time.
    segment.i2 = clampIndex(i);
    segment.i1 = clampIndex(segment.i2 - 1);
    segment.i0 = clampIndex(segment.i2 - 2);
    segment.i3 = clampIndex(segment.i2 + 1);
    // The span is 0 before the first key, where i1 and i2 are both 0, and between keys of equal
    // time. A fraction of 0 then selects key i1 without dividing by zero.
    const float span = keyTime(segment.i2) - keyTime(segment.i1);
    segment.fraction = (span == 0.0f) ? 0.0f : (t - keyTime(segment.i1)) / span;
    return segment;
}

float foldTrackTime(float time, float lastKeyTime, bool loop) {
    if (loop) {
        // A track whose last key sits at 0 has no length to wrap around: fmod by zero would
        // give NaN, so such a track is simply sampled at 0.
        if (lastKeyTime == 0.0f) {
            return 0.0f;
        }
        // fmod keeps the sign: with the last key at 2, a time of 5 wraps to 1, but -0.5 stays
        // negative and the lookup settles on the first key. A time of exactly 2 wraps to 0.
        return std::fmod(time, lastKeyTime);
    }
    if (time < 0.0f) {
        return 0.0f;
    }
    if (time > lastKeyTime) {
        return lastKeyTime;
    }
    return time;
}

Quaternion slerp(const Quaternion& a, const Quaternion& b, float fraction) {
    const float d = dot(a, b);
    // Rounding can push the dot product of (nearly) equal unit quaternions just past +-1, where
    // acos is undefined.
    const float theta =
        std::fabs(static_cast<float>(std::acos(static_cast<double>(std::clamp(d, -1.0f, 1.0f)))));
    // Below this angle the sine used as divisor is close to zero, and a and b are nearly equal
    // anyway.
    if (theta < 0.001f) {
        return a;
    }
    const float s = 1.0f / std::sin(theta);
    float wa = std::sin((1.0f - fraction) * theta) * s;
    const float wb = std::sin(fraction * theta) * s;
    // The negated weight makes the sum lose unit length, so it is normalised below. For unit
    // inputs with d = -0.5 and fraction 0.5, both weights have size 1 and q = b - a has length
    // sqrt(3).
    if (d < 0.0f) {
        wa = -wa;
    }
    const Quaternion q{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z,
                       wa * a.w + wb * b.w};
    const float length = std::sqrt(dot(q, q));
    // Only degenerate (zero) inputs cancel out completely; keep a rather than return NaNs.
    if (!(length > 0.0f)) {
        return a;
    }
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

namespace {

template <class Track, class Key, class Value>
Value evaluateTrack(const Track& track, const std::vector<Key>& keys, float evaluationTime,
                    bool loop, const Value& zero) {
    // Must come before keys.back(), which is undefined on an empty vector.
    if (keys.empty()) {
        return zero;
    }
    const float t = foldTrackTime(evaluationTime, keys.back().time, loop);
    if (keys.size() == 1) {
        return keys.front().value;
    }
    const TrackSegment s = findTrackSegment(keys, t);
    return track.interpolate(s.i0, s.i1, s.i2, s.i3, s.fraction);
}

Vector3 lerp(const Vector3& from, const Vector3& to, float f) {
    return {from.x * (1.0f - f) + to.x * f, from.y * (1.0f - f) + to.y * f,
            from.z * (1.0f - f) + to.z * f};
}

} // namespace

KeyframeTrack::~KeyframeTrack() = default;

void KeyframeTrack::setTime(float t) {
    time = t;
}

FloatTrack::~FloatTrack() = default;

// The clock itself is not clamped and may run past the last key; only the evaluation holds the end
// value.
void FloatTrack::advance(float dt) {
    time += dt;
    static_cast<void>(evaluate(time, false));
}

// A key added out of order also moves the end of the track, since evaluate takes the last
// element's time as its length.
void FloatTrack::addKey(float keyTime, float value) {
    keys.push_back({keyTime, value});
}

float FloatTrack::evaluate(float evaluationTime, bool loop) const {
    return evaluateTrack(*this, keys, evaluationTime, loop, 0.0f);
}

Vec3Track::~Vec3Track() = default;

void Vec3Track::advance(float dt) {
    time += dt;
    static_cast<void>(evaluate(time, false));
}

void Vec3Track::addKey(float keyTime, const Vector3& value) {
    keys.push_back({keyTime, value});
}

Vector3 Vec3Track::evaluate(float evaluationTime, bool loop) const {
    return evaluateTrack(*this, keys, evaluationTime, loop, Vector3{});
}

TransformTrack::~TransformTrack() = default;

void TransformTrack::advance(float dt) {
    time += dt;
    static_cast<void>(evaluate(time, false));
}

void TransformTrack::addKey(float keyTime, const Transform& value) {
    keys.push_back({keyTime, value});
}

Transform TransformTrack::evaluate(float evaluationTime, bool loop) const {
    return evaluateTrack(*this, keys, evaluationTime, loop, Transform{});
}

float LinearFloatTrack::interpolate(std::int32_t, std::int32_t i1, std::int32_t i2, std::int32_t,
                                    float fraction) const {
    return (1.0f - fraction) * keys[static_cast<std::size_t>(i1)].value +
           fraction * keys[static_cast<std::size_t>(i2)].value;
}

Vector3 LinearVec3Track::interpolate(std::int32_t, std::int32_t i1, std::int32_t i2, std::int32_t,
                                     float fraction) const {
    const Vector3& from = keys[static_cast<std::size_t>(i1)].value;
    const Vector3& to = keys[static_cast<std::size_t>(i2)].value;
    return {to.x * fraction + from.x * (1.0f - fraction),
            to.y * fraction + from.y * (1.0f - fraction),
            to.z * fraction + from.z * (1.0f - fraction)};
}

Transform LinearTransformTrack::interpolate(std::int32_t, std::int32_t i1, std::int32_t i2,
                                            std::int32_t, float fraction) const {
    const Transform& from = keys[static_cast<std::size_t>(i1)].value;
    const Transform& to = keys[static_cast<std::size_t>(i2)].value;
    Transform result;
    result.position = lerp(from.position, to.position, fraction);
    result.rotation = slerp(from.rotation, to.rotation, fraction);
    result.stretchRotation = slerp(from.stretchRotation, to.stretchRotation, fraction);
    result.scale = lerp(from.scale, to.scale, fraction);
    // A sign is not blended. In a track of two or more keys i1 stops at the one before last, so
    // the last key's sign is not used.
    result.sign = from.sign;
    return result;
}

} // namespace KAZ
