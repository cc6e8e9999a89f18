/*
 * Keeps each track's keys in row order through binary searches, and blends the two keys around a
 * fractional row into one value. setKey and deleteKey both rely on that order and preserve it, and
 * valueAt depends on it. The set looks tracks up by a linear search on the name and holds each one
 * in its own heap allocation, so growing the vector moves no track.
 */
#include "sync/SyncTrack.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

namespace {

bool rowBefore(const SyncKey& key, int32_t row) {
    return key.row < row;
}

} // namespace

void SyncTrack::setKey(const SyncKey& key) {
    auto at = std::lower_bound(keys_.begin(), keys_.end(), key.row, rowBefore);
    if (at != keys_.end() && at->row == key.row)
        *at = key;
    else
        keys_.insert(at, key);
}

void SyncTrack::deleteKey(int32_t row) {
    auto at = std::lower_bound(keys_.begin(), keys_.end(), row, rowBefore);
    if (at != keys_.end() && at->row == row)
        keys_.erase(at);
}

double SyncTrack::valueAt(double row) const {
    if (keys_.empty())
        return 0.0;
    // NaN falls through every comparison to the first key.
    if (!(row >= keys_.front().row))
        return keys_.front().value;
    if (row >= keys_.back().row)
        return keys_.back().value;
    // The first key after floor(row): its predecessor is the last key at or before it.
    const double whole = std::floor(row);
    // Rows outside the keys have returned above, so the search ends strictly inside the vector and
    // both `next - 1` and `next` can be dereferenced.
    auto next = std::upper_bound(keys_.begin(), keys_.end(), whole,
                                 [](double r, const SyncKey& key) { return r < key.row; });
    const SyncKey& k0 = *(next - 1);
    const SyncKey& k1 = *next;
    // Rows are widened to double first, as the difference of two int32 rows can overflow. Between
    // keys on rows 10 and 20, row 12.5 gives t = 0.25, which Smooth turns into 0.15625 and Ramp
    // into 0.0625.
    double t = (row - k0.row) / (double(k1.row) - double(k0.row));
    switch (k0.interpolation) {
    case SyncInterpolation::Step:
        return k0.value;
    case SyncInterpolation::Linear:
        break;
    case SyncInterpolation::Smooth:
        t = t * t * (3.0 - 2.0 * t);
        break;
    case SyncInterpolation::Ramp:
        t = t * t;
        break;
    }
    return k0.value + (double(k1.value) - double(k0.value)) * t;
}

SyncTrack& SyncTrackSet::track(const std::string& name) {
    if (SyncTrack* found = find(name))
        return *found;
    tracks_.push_back(std::make_unique<SyncTrack>(name));
    return *tracks_.back();
}

SyncTrack* SyncTrackSet::find(const std::string& name) {
    for (const std::unique_ptr<SyncTrack>& t : tracks_)
        if (t->name() == name)
            return t.get();
    return nullptr;
}

} // namespace KAZ
