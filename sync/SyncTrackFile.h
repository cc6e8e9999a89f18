#pragma once

#include "sync/SyncTrack.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KAZ {

// Track files as players of the sync-tracker protocol read them: i32 key count, then per key
// i32 row, f32 value, u8 interpolation, all little-endian. One file per track, named
// sync_<encoded track name>.track in the demo's asset folder.

// A track file holds at most this many keys (9 bytes each).
constexpr size_t kMaxSyncTrackKeys = 1000000;

// "sync_" + the name with letters, digits, '.' and '_' kept and every other byte written as
// '-' and two upper-case hex digits ('/' too, so no name makes a folder) + ".track".
std::string syncTrackFileName(const std::string& trackName);

// The keys of a track file's bytes, sorted by row. Throws a KAZ::Exception naming `fileName`
// for a file that is truncated, has a key count that does not match its size, a negative or
// unsorted (or repeated) row, or an interpolation type over 3.
std::vector<SyncKey> parseSyncTrackFile(const uint8_t* data, size_t size,
                                        const std::string& fileName);
std::vector<uint8_t> serialiseSyncTrack(const std::vector<SyncKey>& keys);

// Reads the track's file from `folder` into the track. A missing file leaves the track
// without keys (the script's keys stand). Returns whether there was a file.
bool loadSyncTrackFile(const std::string& folder, SyncTrack& track);
// Reads every track of the set that the editor has not filled; when a file is bad (an
// exception), no track has changed.
void loadSyncTrackFiles(const std::string& folder, SyncTrackSet& tracks);
// Writes every track of the set into `folder`, each file replaced whole.
void saveSyncTrackFiles(const std::string& folder, const SyncTrackSet& tracks);

} // namespace KAZ
