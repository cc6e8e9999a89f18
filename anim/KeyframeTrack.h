#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Math.h"

namespace KAZ {

// Keys are plain float records kept in the order they were added; loaders fill them from raw
// float data, so their layout is fixed.
struct FloatKey {
    float time = 0.0f;
    float value = 0.0f;
};

struct Vec3Key {
    float time = 0.0f;
    Vector3 value;
};

struct TransformKey {
    float time = 0.0f;
    Transform value;
};

static_assert(sizeof(FloatKey) == 8);
static_assert(sizeof(Vec3Key) == 16);
static_assert(sizeof(TransformKey) == 64);

// The keys around a time: i1 and i2 bound the segment, i0 and i3 are the outer neighbours (for
// a cubic scheme), all clamped to the key range.
struct TrackSegment {
    std::int32_t i0 = 0;
    std::int32_t i1 = 0;
    std::int32_t i2 = 0;
    std::int32_t i3 = 0;
    float fraction = 0.0f;
};

// Segment lookup over key times (count >= 1). Linear from the first key: tracks are short and
// hold no search structure.
TrackSegment findTrackSegment(const float* times, std::size_t stride, std::int32_t count, float t);

template <class Key> TrackSegment findTrackSegment(const std::vector<Key>& keys, float t) {
    return findTrackSegment(&keys.front().time, sizeof(Key) / sizeof(float),
                            static_cast<std::int32_t>(keys.size()), t);
}

// Folds an evaluation time into the key range [.., lastKeyTime]: remainder when looping, clamp
// otherwise.
float foldTrackTime(float time, float lastKeyTime, bool loop);

// Spherical interpolation with the engine's own sign convention: when a . b < 0 only the weight
// of a is negated and the angle stays the obtuse one (no shortest-arc flip of b).
Quaternion slerp(const Quaternion& a, const Quaternion& b, float fraction);

class KeyframeTrack {
public:
    KeyframeTrack() = default;
    KeyframeTrack(const KeyframeTrack&) = delete;
    KeyframeTrack& operator=(const KeyframeTrack&) = delete;
    virtual ~KeyframeTrack();

    virtual void setTime(float t);
    // time += dt, then evaluates at the new time without looping (value discarded).
    virtual void advance(float dt) = 0;

    float time = 0.0f;
};

class FloatTrack : public KeyframeTrack {
public:
    ~FloatTrack() override;

    void advance(float dt) override;
    virtual float interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3,
                              float fraction) const = 0;

    void addKey(float keyTime, float value);
    float evaluate(float evaluationTime, bool loop) const;

    const std::vector<FloatKey>& getKeys() const { return keys; }
    void reserveKeys(std::size_t count) { keys.reserve(count); }

protected:
    std::vector<FloatKey> keys;
};

class Vec3Track : public KeyframeTrack {
public:
    ~Vec3Track() override;

    void advance(float dt) override;
    virtual Vector3 interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3,
                                float fraction) const = 0;

    void addKey(float keyTime, const Vector3& value);
    Vector3 evaluate(float evaluationTime, bool loop) const;

    const std::vector<Vec3Key>& getKeys() const { return keys; }
    void reserveKeys(std::size_t count) { keys.reserve(count); }

protected:
    std::vector<Vec3Key> keys;
};

class TransformTrack : public KeyframeTrack {
public:
    ~TransformTrack() override;

    void advance(float dt) override;
    virtual Transform interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2,
                                  std::int32_t i3, float fraction) const = 0;

    void addKey(float keyTime, const Transform& value);
    Transform evaluate(float evaluationTime, bool loop) const;

    const std::vector<TransformKey>& getKeys() const { return keys; }
    void reserveKeys(std::size_t count) { keys.reserve(count); }

protected:
    std::vector<TransformKey> keys;
};

class LinearFloatTrack : public FloatTrack {
public:
    float interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3,
                      float fraction) const override;
};

class LinearVec3Track : public Vec3Track {
public:
    Vector3 interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3,
                        float fraction) const override;
};

// Position and scale blend linearly, both rotations by slerp; the sign is always key i1's.
class LinearTransformTrack : public TransformTrack {
public:
    Transform interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3,
                          float fraction) const override;
};

} // namespace KAZ
