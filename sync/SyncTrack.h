#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KAZ {

// How a sync track moves from one key to the next.
enum class SyncInterpolation : uint8_t {
    Step = 0,   // holds the key's value until the next key
    Linear = 1, // straight line
    Smooth = 2, // eases in and out (t^2 (3 - 2t))
    Ramp = 3,   // eases in (t^2)
};
constexpr uint8_t kSyncInterpolationCount = 4;

struct SyncKey {
    int32_t row = 0;
    float value = 0.0f;
    SyncInterpolation interpolation = SyncInterpolation::Step;
    bool operator==(const SyncKey&) const = default;
};

// One named track of a sync-tracker editor: keys on whole rows, sorted by row, at most one a
// row. Evaluated at fractional rows (the demo time in rows).
class SyncTrack {
public:
    explicit SyncTrack(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    const std::vector<SyncKey>& keys() const { return keys_; }
    bool empty() const { return keys_.empty(); }

    // Puts a key on its row, replacing the one there.
    void setKey(const SyncKey& key);
    // Takes the key off `row`; a row without one is left as it is.
    void deleteKey(int32_t row);
    // Replaces every key; `keys` must be sorted by row without repeats (as the file reader
    // gives them).
    void setKeys(std::vector<SyncKey> keys) { keys_ = std::move(keys); }
    void clear() { keys_.clear(); }

    // 0 without keys; the first key's value before it, the last key's at and after it;
    // between two keys, the earlier key's interpolation from it to the next.
    double valueAt(double row) const;

    // Set once the editor has sent this track's keys: from then on the editor's keys stand
    // over the track's file.
    bool fromEditor = false;

private:
    std::string name_;
    std::vector<SyncKey> keys_;
};

// The tracks a demo binds, by name, each once. Tracks are never removed, so pointers to them
// stay valid for the set's life (a reloaded demo binds the same tracks again).
class SyncTrackSet {
public:
    // The track of that name, made (without keys) when there is none yet.
    SyncTrack& track(const std::string& name);
    // Null when no track has that name.
    SyncTrack* find(const std::string& name);
    size_t size() const { return tracks_.size(); }
    // In the order they were first asked for.
    SyncTrack& at(size_t index) { return *tracks_[index]; }
    const SyncTrack& at(size_t index) const { return *tracks_[index]; }

private:
    std::vector<std::unique_ptr<SyncTrack>> tracks_;
};

} // namespace KAZ
