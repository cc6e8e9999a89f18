/*
 * Pins down how keyframe tracks evaluate a time and how slerp blends quaternions. Most tests build
 * a small track and compare results at chosen times, clamped and looping, with NaN, infinity,
 * empty tracks and equal key times among the cases. A recording subclass replaces interpolate to
 * expose the segment that evaluate picked, which checks the lookup apart from the blending. A
 * fixture with 600 accumulated key times then repeats the checks on a long track with rounding
 * drift.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "anim/KeyframeTrack.h"

namespace KAZ {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Stricter than comparing components: 0 and -0 count as different, and a NaN equals itself when
// its bits match.
bool sameBits(const Quaternion& a, const Quaternion& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectQuaternionNear(const Quaternion& actual, const Quaternion& expected,
                          float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

struct FoldCase {
    float time;
    bool loop;
    float expected;
};

// Between the keys the value is 10 + 5 * time. Looping folds by the last key's time, so 3 and 5
// both become 1 and give 15, while 2 becomes 0 and gives 10. Negative times do not wrap round to
// the end: -1 and -3 give the first key even when looping. NaN gives the first key in both modes,
// and so does infinity when looping.
TEST(FloatTrackEvaluate, FoldAndInterpolate) {
    LinearFloatTrack track;
    track.addKey(0.0f, 10.0f);
    track.addKey(2.0f, 20.0f);
    const FoldCase cases[] = {
        {1.0f, false, 15.0f}, {-1.0f, false, 10.0f}, {3.0f, false, 20.0f}, {3.0f, true, 15.0f},
        {-1.0f, true, 10.0f}, {-3.0f, true, 10.0f},  {2.0f, false, 20.0f}, {2.0f, true, 10.0f},
        {5.0f, true, 15.0f},  {0.5f, true, 12.5f},   {0.0f, false, 10.0f}, {kNaN, false, 10.0f},
        {kNaN, true, 10.0f},  {kInf, true, 10.0f},   {kInf, false, 20.0f}, {-kInf, false, 10.0f},
        {1e9f, false, 20.0f},
    };
    for (const FoldCase& c : cases) {
        // Exact comparison works here because the expected values all have exact float
        // representations.
        EXPECT_EQ(track.evaluate(c.time, c.loop), c.expected)
            << "time " << c.time << (c.loop ? " looping" : " clamped");
    }
}

TEST(TrackEvaluate, EmptyTracksGiveZeroValues) {
    EXPECT_EQ(LinearFloatTrack{}.evaluate(1.0f, true), 0.0f);
    const Vector3 v = LinearVec3Track{}.evaluate(1.0f, false);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    // An empty transform track gives a default-constructed Transform, which is not all zeros: its
    // sign, scale.y and rotation.w are 1.
    const Transform t = LinearTransformTrack{}.evaluate(-4.0f, true);
    const Transform zero;
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
    EXPECT_EQ(t.sign, 1.0f);
    EXPECT_EQ(t.scale.y, 1.0f);
    EXPECT_EQ(t.rotation.w, 1.0f);
}

TEST(TrackEvaluate, OneKeyAtEveryTime) {
    LinearFloatTrack floats;
    floats.addKey(3.0f, 42.0f);
    // This key sits at time 0, so looping has a period of zero to cope with, and the single key
    // must still come back bit for bit, even for a NaN time.
    LinearTransformTrack transforms;
    Transform key;
    key.position = {1, 2, 3};
    key.sign = -1.0f;
    transforms.addKey(0.0f, key);
    for (float time : {-10.0f, 0.0f, 1.5f, 3.0f, 100.0f, kNaN}) {
        for (bool loop : {false, true}) {
            EXPECT_EQ(floats.evaluate(time, loop), 42.0f) << time << " " << loop;
            const Transform t = transforms.evaluate(time, loop);
            EXPECT_EQ(std::memcmp(&t, &key, sizeof t), 0) << time << " " << loop;
        }
    }
}

TEST(TrackEvaluate, EqualKeyTimesGiveEarlierKeyOfPair) {
    LinearFloatTrack track;
    track.addKey(0.0f, 10.0f);
    track.addKey(1.0f, 20.0f);
    track.addKey(1.0f, 30.0f);
    // At and after the shared time the clamped lookup lands on the pair: span 0, fraction 0.
    EXPECT_EQ(track.evaluate(1.0f, false), 20.0f);
    EXPECT_EQ(track.evaluate(7.0f, false), 20.0f);
    EXPECT_EQ(track.evaluate(0.5f, false), 15.0f);

    // With both keys at one time there is no span to divide by. Looping at 2 folds to 0, which
    // lies before the keys, so this too gives the first key's 5.
    LinearFloatTrack allAtOne;
    allAtOne.addKey(1.0f, 5.0f);
    allAtOne.addKey(1.0f, 6.0f);
    EXPECT_EQ(allAtOne.evaluate(0.0f, false), 5.0f);
    EXPECT_EQ(allAtOne.evaluate(2.0f, true), 5.0f);
}

// The last key's time is the loop period, and fmod by zero is NaN. Every looped time, before the
// first key or after the last, must therefore read as time 0.
TEST(TrackEvaluate, LoopingWithLastKeyAtZeroSamplesTimeZero) {
    LinearFloatTrack track;
    track.addKey(-1.0f, 0.0f);
    track.addKey(0.0f, 10.0f);
    for (float time : {0.0f, 0.5f, 3.0f, -2.5f}) {
        const float value = track.evaluate(time, true);
        EXPECT_FALSE(std::isnan(value)) << time;
        EXPECT_EQ(value, track.evaluate(0.0f, false)) << time;
    }
    // Here the period and the span are both zero, and the earlier key of the pair wins.
    LinearVec3Track atZero;
    atZero.addKey(0.0f, {1, 2, 3});
    atZero.addKey(0.0f, {4, 5, 6});
    const Vector3 v = atZero.evaluate(2.0f, true);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.z, 3.0f);
}

// The first key is at time 1, so the fraction has to be measured from that key: time 1.25 gives
// 0.25, hence y = 10 + 0.25 * 10 = 12.5 and z = -4 + 0.25 * 8 = -2.
TEST(Vec3TrackEvaluate, PerComponentInterpolation) {
    LinearVec3Track track;
    track.addKey(1.0f, {0, 10, -4});
    track.addKey(2.0f, {4, 20, 4});
    const Vector3 quarter = track.evaluate(1.25f, false);
    EXPECT_FLOAT_EQ(quarter.x, 1.0f);
    EXPECT_FLOAT_EQ(quarter.y, 12.5f);
    EXPECT_FLOAT_EQ(quarter.z, -2.0f);
    const Vector3 before = track.evaluate(0.0f, false);
    EXPECT_EQ(before.y, 10.0f);
    const Vector3 after = track.evaluate(9.0f, false);
    EXPECT_EQ(after.z, 4.0f);
}

// Records what evaluate hands to the virtual interpolate slot.
class RecordingFloatTrack : public FloatTrack {
public:
    // Returns -1, a value that no key in these tests holds, so seeing it come out of evaluate
    // proves that the override ran. The method is const, which is why the recorded fields are
    // mutable.
    float interpolate(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3,
                      float fraction) const override {
        last = {i0, i1, i2, i3, fraction};
        ++calls;
        return -1.0f;
    }
    mutable TrackSegment last;
    mutable int calls = 0;
};

struct SegmentCase {
    float time;
    TrackSegment expected;
};

// i1 and i2 bound the segment, and i0 and i3 are their outer neighbours, held within the key
// range. Time 3 lies halfway between keys 2 and 3 (times 2 and 4), where i3 would be 4 and stays
// 3. The last key's own time remains in the last segment with fraction 1. NaN gives a segment that
// starts and ends on key 0.
TEST(TrackSegmentLookup, IndicesClampedAndFraction) {
    RecordingFloatTrack track;
    for (float t : {0.0f, 1.0f, 2.0f, 4.0f}) {
        track.addKey(t, t);
    }
    const SegmentCase cases[] = {
        {-1.0f, {0, 0, 1, 2, 0.0f}}, // clamped to 0 when not looping
        {0.0f, {0, 0, 1, 2, 0.0f}},  {0.5f, {0, 0, 1, 2, 0.5f}}, {1.5f, {0, 1, 2, 3, 0.5f}},
        {3.0f, {1, 2, 3, 3, 0.5f}},  {4.0f, {1, 2, 3, 3, 1.0f}}, {kNaN, {0, 0, 0, 1, 0.0f}},
    };
    for (const SegmentCase& c : cases) {
        EXPECT_EQ(track.evaluate(c.time, false), -1.0f) << "interpolate goes through the slot";
        EXPECT_EQ(track.last.i0, c.expected.i0) << c.time;
        EXPECT_EQ(track.last.i1, c.expected.i1) << c.time;
        EXPECT_EQ(track.last.i2, c.expected.i2) << c.time;
        EXPECT_EQ(track.last.i3, c.expected.i3) << c.time;
        EXPECT_EQ(track.last.fraction, c.expected.fraction) << c.time;
    }
}

TEST(TrackTime, SetTimeAndAdvanceEvaluateWithoutLooping) {
    RecordingFloatTrack track;
    EXPECT_EQ(track.time, 0.0f);
    track.addKey(0.0f, 0.0f);
    track.addKey(2.0f, 1.0f);
    // Calls go through the base class, so the recorded calls also show that advance reaches the
    // override by virtual dispatch.
    KeyframeTrack& base = track;
    base.setTime(1.0f);
    EXPECT_EQ(track.time, 1.0f);
    // setTime only stores the time; advance adds to it and then evaluates. Time 1.5 in a span of 2
    // gives the fraction 0.75 below.
    EXPECT_EQ(track.calls, 0);
    base.advance(0.5f);
    EXPECT_EQ(track.time, 1.5f);
    EXPECT_EQ(track.calls, 1);
    EXPECT_EQ(track.last.fraction, 0.75f);
    // 3.5 would wrap to 1.5 when looping; advance clamps to the last key instead.
    base.advance(2.0f);
    // The stored time runs on past the last key; only the lookup is clamped.
    EXPECT_EQ(track.time, 3.5f);
    EXPECT_EQ(track.last.i2, 1);
    EXPECT_EQ(track.last.fraction, 1.0f);
}

TEST(Slerp, IdenticalQuaternionsReturnFirstUntouched) {
    // Its dot product with itself is 4. Getting it back with length 2 shows that equal inputs are
    // not normalised on the way.
    const Quaternion notUnit{0.0f, 0.0f, 0.0f, 2.0f};
    EXPECT_TRUE(sameBits(slerp(notUnit, notUnit, 0.3f), notUnit));
    // A normalised quaternion whose float dot product with itself rounds past 1: acos would be
    // NaN without the clamp.
    const Quaternion a{0.370625973f, 0.325549841f, -0.711201191f, 0.500845909f};
    ASSERT_GT(dot(a, a), 1.0f);
    EXPECT_TRUE(sameBits(slerp(a, a, 0.5f), a));
    // The other end of the acos range: a dot product below -1 would give NaN just the same. A
    // quaternion and its negative are the same rotation, so the last check ignores the sign.
    const Quaternion minusA{-a.x, -a.y, -a.z, -a.w};
    ASSERT_LT(dot(a, minusA), -1.0f);
    const Quaternion opposite = slerp(a, minusA, 0.5f);
    EXPECT_FALSE(std::isnan(opposite.x) || std::isnan(opposite.w));
    EXPECT_NEAR(std::fabs(dot(opposite, a)), 1.0f, 1e-4f);
}

struct SlerpCase {
    Quaternion a;
    Quaternion b;
    float fraction;
    Quaternion expected;
};

TEST(Slerp, EndpointsAndObtuseSignConvention) {
    const Quaternion identity;
    const Quaternion zQuarter{0.0f, 0.0f, 0.70710678f, 0.70710678f};
    // The expected value at fraction 0.25 can be traced by hand. The angle acos(-0.8) = 2.498
    // gives the weights sin(0.75 * 2.498) / 0.6 = 1.591 for -a and sin(0.25 * 2.498) / 0.6 = 0.975
    // for b. Their sum has z = 0.585 and w = -2.370, and dividing by its length 2.442 gives 0.2395
    // and -0.9709.
    const Quaternion obtuse{0.0f, 0.0f, 0.6f, -0.8f}; // identity . obtuse = -0.8
    const SlerpCase cases[] = {
        {identity, zQuarter, 0.0f, identity},
        {identity, zQuarter, 1.0f, zQuarter},
        {identity, zQuarter, 0.5f, {0.0f, 0.0f, 0.38268343f, 0.92387953f}},
        // d < 0: only a's weight flips, so f = 0 gives -a and f = 1 gives b.
        {identity, obtuse, 0.0f, {0.0f, 0.0f, 0.0f, -1.0f}},
        {identity, obtuse, 1.0f, obtuse},
        // Angle from the obtuse d = -0.8; the shortest-arc form gives (0, 0, -0.16018, 0.98709)
        // here, a rotation of 0.32 rad instead of 0.48 rad.
        {identity, obtuse, 0.25f, {0.0f, 0.0f, 0.23948633f, -0.97089974f}},
        {identity, obtuse, 0.5f, {0.0f, 0.0f, 0.31622777f, -0.94868330f}},
    };
    for (const SlerpCase& c : cases) {
        SCOPED_TRACE(c.fraction);
        expectQuaternionNear(slerp(c.a, c.b, c.fraction), c.expected);
    }
}

// Zero quaternions have no length, so a normalising step would divide zero by zero.
TEST(Slerp, ZeroInputsDoNotProduceNaN) {
    const Quaternion zero{0.0f, 0.0f, 0.0f, 0.0f};
    const Quaternion r = slerp(zero, zero, 0.5f);
    EXPECT_FALSE(std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z) || std::isnan(r.w));
}

TEST(TransformTrackEvaluate, BlendsPlacementButNeverTheSign) {
    // The two keys differ in sign, where a blend would pass through 0 at the midpoint. The sign
    // must come whole from the earlier key of the segment.
    Transform first;
    first.position = {0, 0, 0};
    first.scale = {1, 1, 1};
    first.sign = 1.0f;
    Transform second;
    second.position = {10, -10, 4};
    second.scale = {3, 1, 5};
    second.rotation = {0.0f, 0.0f, 0.70710678f, 0.70710678f};
    second.stretchRotation = {0.70710678f, 0.0f, 0.0f, 0.70710678f};
    second.sign = -1.0f;
    LinearTransformTrack track;
    track.addKey(0.0f, first);
    track.addKey(1.0f, second);

    const Transform half = track.evaluate(0.5f, false);
    EXPECT_FLOAT_EQ(half.position.x, 5.0f);
    EXPECT_FLOAT_EQ(half.position.y, -5.0f);
    EXPECT_FLOAT_EQ(half.scale.x, 2.0f);
    EXPECT_FLOAT_EQ(half.scale.z, 3.0f);
    // Half of a quarter turn is 45 degrees, so the components are sin and cos of 22.5 degrees. The
    // stretch rotation turns about x instead of z, which shows that the two are blended
    // independently.
    expectQuaternionNear(half.rotation, {0.0f, 0.0f, 0.38268343f, 0.92387953f});
    expectQuaternionNear(half.stretchRotation, {0.38268343f, 0.0f, 0.0f, 0.92387953f});

    // Past the last key the clamped lookup stays in the only segment, so even there the sign is
    // the first key's.
    for (float time : {-1.0f, 0.0f, 0.25f, 0.999f, 1.0f, 2.0f, 1e6f}) {
        EXPECT_EQ(track.evaluate(time, false).sign, 1.0f) << time;
        EXPECT_EQ(track.evaluate(time, true).sign, 1.0f) << time;
    }
    // At and after the last key everything else is the second key's.
    const Transform end = track.evaluate(1.0f, false);
    EXPECT_FLOAT_EQ(end.position.x, 10.0f);
    expectQuaternionNear(end.rotation, second.rotation);

    // With a third key the middle segment takes its sign from the second key.
    track.addKey(2.0f, first);
    EXPECT_EQ(track.evaluate(1.5f, false).sign, -1.0f);
    EXPECT_EQ(track.evaluate(0.5f, false).sign, 1.0f);
}

// Scene files sample at 10 keys per second and the loader builds key times as a running float
// sum, so times drift from exact multiples of 0.1.
class RunningSumTrack : public ::testing::Test {
protected:
    static constexpr int kKeys = 600;
    void SetUp() override {
        float t = 0.0f;
        for (int i = 0; i < kKeys; ++i) {
            // Each key's value is its index, so a result tells directly which key, or which point
            // between two keys, was sampled.
            track.addKey(t, static_cast<float>(i));
            t += 0.1f;
        }
    }
    LinearFloatTrack track;
};

TEST_F(RunningSumTrack, KeyTimesHitTheirKeysExactly) {
    const std::vector<FloatKey>& keys = track.getKeys();
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
        // Times are taken from the track, as i * 0.1f would miss the drifted keys. Exact equality
        // requires the fraction at a key's own time to be exactly 0 or 1.
        ASSERT_EQ(track.evaluate(keys[static_cast<std::size_t>(i)].time, false),
                  static_cast<float>(i))
            << i;
    }
}

TEST_F(RunningSumTrack, LoopedSweepIsContinuousAndMonotonicPerPeriod) {
    const float last = track.getKeys().back().time;
    float previous = -1.0f;
    // 18000 steps of 0.01 s cover 180 s, just over three periods of about 59.9 s, so the sweep
    // crosses the wrap three times.
    for (int step = 0; step < 3 * 6000; ++step) {
        const float time = static_cast<float>(step) * 0.01f;
        const float value = track.evaluate(time, true);
        ASSERT_FALSE(std::isnan(value)) << time;
        ASSERT_GE(value, 0.0f) << time;
        ASSERT_LE(value, static_cast<float>(kKeys - 1)) << time;
        // Folds the time as the looping lookup is expected to, by the last key's time. The
        // tolerance of 0.01 key steps below leaves room for the drift of the summed key times.
        const float wrapped = std::fmod(time, last);
        // Within a period the value follows the time: about 10 key steps per second.
        EXPECT_NEAR(value, wrapped * 10.0f, 0.01f) << time;
        // The first sample after a wrap lies less than one 0.01 s step into the new period; the
        // bound of 0.02 adds room for rounding. A drop anywhere else would mean that the lookup
        // picked a wrong segment.
        if (step > 0 && value < previous) {
            // Only a wrap may decrease the value.
            EXPECT_LT(wrapped, 0.02f) << time;
        }
        previous = value;
    }
}

} // namespace
} // namespace KAZ
