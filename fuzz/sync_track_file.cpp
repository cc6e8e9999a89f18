// Track files of the sync tracks: a file read is sorted, of known interpolations, and written
// back byte for byte the same.

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "sync/SyncTrackFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const std::vector<KAZ::SyncKey> keys = KAZ::parseSyncTrackFile(data, size, "fuzz.track");
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i].row < 0 || (i > 0 && keys[i - 1].row >= keys[i].row) ||
                static_cast<uint8_t>(keys[i].interpolation) > 3)
                KAZ::fuzz::broken("a bad key was taken");
        const std::vector<uint8_t> again = KAZ::serialiseSyncTrack(keys);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data))
            KAZ::fuzz::broken("written back differently");
        KAZ::SyncTrack track("t");
        track.setKeys(keys);
        (void)track.valueAt(size * 0.37);
    } catch (const KAZ::Exception&) {
    }
    return 0;
}
