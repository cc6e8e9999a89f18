/*
 * Turns track keys into file bytes and back, and moves those bytes in and out of the asset folder.
 * Loading derives the file name from the track name, reads the bytes and parses them, checking the
 * count against the size before it touches a key. Saving serialises the keys and replaces the
 * file. Loading a whole set runs in two passes, and both pass over the tracks whose keys came from
 * the editor.
 */
#include "sync/SyncTrackFile.h"

#include "core/Exception.h"
#include "sync/SyncFileAccess.h"

#include <cstring>

namespace KAZ {

namespace {

constexpr size_t kKeyBytes = 9;

[[noreturn]] void bad(const std::string& fileName, const std::string& what) {
    throw Exception("KAZ Sync (SyncTrackFile)", "Bad track file", fileName + ": " + what);
}

uint32_t readLittle32(const uint8_t* p) {
    // Each byte is widened before its shift: a plain uint8_t promotes to int, where a top byte of
    // 128 or more would be shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLittle32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Serves error messages only, as the file functions take folder and name apart. An empty folder
// gives the bare name, since a leading '/' would make it an absolute path.
std::string pathOf(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

std::string syncTrackFileName(const std::string& trackName) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name = "sync_";
    for (const char c : trackName) {
        // Unsigned, so that bytes from 128 up give table indices 8 to 15 and not negative ones.
        // "a/b" becomes "sync_a-2Fb.track"; '-' is itself written as "-2D", so two different names
        // never give the same string.
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '.' || b == '_') {
            name += c;
        } else {
            name += '-';
            name += hex[b >> 4];
            name += hex[b & 15];
        }
    }
    return name + ".track";
}

std::vector<SyncKey> parseSyncTrackFile(const uint8_t* data, size_t size,
                                        const std::string& fileName) {
    if (size < 4)
        bad(fileName, "truncated: " + std::to_string(size) + " bytes, too short for the key count");
    const int32_t count = static_cast<int32_t>(readLittle32(data));
    if (count < 0)
        bad(fileName, "negative key count " + std::to_string(count));
    // Two keys need 4 + 2 * 9 = 22 bytes. Only an exact match passes, which keeps the key loop
    // inside the data and the reserve below in proportion to the real file size.
    const size_t expected = 4 + size_t(count) * kKeyBytes;
    if (size < expected)
        bad(fileName, "truncated: " + std::to_string(count) + " keys need " +
                          std::to_string(expected) + " bytes, the file has " +
                          std::to_string(size));
    if (size > expected)
        bad(fileName, "the key count " + std::to_string(count) + " does not match the size (" +
                          std::to_string(size) + " bytes, " + std::to_string(expected) +
                          " expected)");
    if (size_t(count) > kMaxSyncTrackKeys)
        bad(fileName,
            std::to_string(count) + " keys, at most " + std::to_string(kMaxSyncTrackKeys));
    std::vector<SyncKey> keys;
    keys.reserve(size_t(count));
    const uint8_t* p = data + 4;
    for (int32_t i = 0; i < count; ++i, p += kKeyBytes) {
        SyncKey key;
        key.row = static_cast<int32_t>(readLittle32(p));
        const uint32_t bits = readLittle32(p + 4);
        // Copies the bit pattern instead of converting the number, so a value comes back exactly
        // as serialiseSyncTrack wrote it.
        std::memcpy(&key.value, &bits, 4);
        const uint8_t type = p[8];
        const std::string where = "key " + std::to_string(i) + ": ";
        if (key.row < 0)
            bad(fileName, where + "negative row " + std::to_string(key.row));
        // An equal row is refused too: the binary searches in SyncTrack need strictly rising rows.
        if (!keys.empty() && key.row <= keys.back().row)
            bad(fileName, where + "row " + std::to_string(key.row) + " is not after row " +
                              std::to_string(keys.back().row) + " (rows must be sorted)");
        if (type >= kSyncInterpolationCount)
            bad(fileName, where + "interpolation type " + std::to_string(type) +
                              " (0 step, 1 linear, 2 smooth, 3 ramp)");
        key.interpolation = static_cast<SyncInterpolation>(type);
        keys.push_back(key);
    }
    return keys;
}

std::vector<uint8_t> serialiseSyncTrack(const std::vector<SyncKey>& keys) {
    std::vector<uint8_t> out;
    out.reserve(4 + keys.size() * kKeyBytes);
    writeLittle32(out, static_cast<uint32_t>(keys.size()));
    for (const SyncKey& key : keys) {
        writeLittle32(out, static_cast<uint32_t>(key.row));
        uint32_t bits = 0;
        std::memcpy(&bits, &key.value, 4);
        writeLittle32(out, bits);
        out.push_back(static_cast<uint8_t>(key.interpolation));
    }
    return out;
}

bool loadSyncTrackFile(const std::string& folder, SyncTrack& track) {
    const std::string name = syncTrackFileName(track.name());
    std::vector<uint8_t> bytes;
    // The limit passed is the size of the largest valid file, 4 + 1000000 * 9 = 9000004 bytes.
    if (!readSyncAssetFile(folder, name, bytes, 4 + kMaxSyncTrackKeys * kKeyBytes)) {
        track.clear();
        return false;
    }
    // Parsing finishes before setKeys is called, so an exception leaves the track's present keys
    // in place.
    track.setKeys(parseSyncTrackFile(bytes.data(), bytes.size(), pathOf(folder, name)));
    return true;
}

void loadSyncTrackFiles(const std::string& folder, SyncTrackSet& tracks) {
    // Every file is read before any track changes: a bad file leaves all tracks as they were.
    std::vector<std::vector<SyncKey>> keys(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks.at(i).fromEditor)
            continue;
        // A scratch track takes the keys because loadSyncTrackFile writes into its argument. With
        // no file it stays empty, and the second pass then clears the real track.
        SyncTrack read(tracks.at(i).name());
        loadSyncTrackFile(folder, read);
        keys[i] = read.keys();
    }
    // The test is repeated because a skipped track's slot is empty, and storing it would wipe the
    // editor's keys.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (!tracks.at(i).fromEditor)
            tracks.at(i).setKeys(std::move(keys[i]));
}

void saveSyncTrackFiles(const std::string& folder, const SyncTrackSet& tracks) {
    // Saving does not look at fromEditor, and a track without keys is written as well, as a 4-byte
    // file with count 0.
    for (size_t i = 0; i < tracks.size(); ++i) {
        const SyncTrack& track = tracks.at(i);
        replaceSyncAssetFile(folder, syncTrackFileName(track.name()),
                             serialiseSyncTrack(track.keys()));
    }
}

} // namespace KAZ
