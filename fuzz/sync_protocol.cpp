// The sync-tracker editor's messages as the player reads them: the first byte says how many
// tracks the player has asked for and how the rest arrives in pieces; what the reader takes
// is put into tracks, which must stay sorted.

#include "FuzzSupport.h"
#include "sync/SyncProtocol.h"
#include "sync/SyncTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both leading bytes are needed for the set-up; what follows them is the message stream.
    if (size < 2)
        return 0;
    const uint8_t first = data[0];
    const uint32_t trackCount = first & 7;
    // The second byte's low four bits give pieces of 1 to 16 bytes. The + 1 rules out a piece of
    // 0, with which the loop below would not advance.
    const size_t piece = (data[1] & 15) + 1;
    data += 2;
    size -= 2;
    KAZ::SyncTrackSet tracks;
    for (uint32_t i = 0; i < trackCount; ++i)
        tracks.track(std::to_string(i));
    // One reader serves all pieces, because a message may be split between two of them.
    KAZ::SyncMessageReader reader;
    KAZ::SyncMessage message;
    std::string error;
    for (size_t at = 0; at < size; at += piece) {
        reader.append(data + at, std::min(piece, size - at));
        // One piece can complete several messages, so they are taken until the reader asks for
        // more data.
        for (;;) {
            const auto status = reader.next(message, trackCount, error);
            // Bad data ends the run at once, without the order check below.
            if (status == KAZ::SyncMessageReader::Status::Bad) {
                if (error.empty())
                    KAZ::fuzz::broken("bad data without a reason");
                return 0;
            }
            if (status == KAZ::SyncMessageReader::Status::NeedMore)
                break;
            if (message.row < 0)
                KAZ::fuzz::broken("negative row taken");
            if (message.command == KAZ::SyncCommand::SetKey) {
                // Checked before the track is used as an index and the number is cast to an
                // enumerator.
                if (message.track >= trackCount || message.interpolation > 3)
                    KAZ::fuzz::broken("a key for no track or of no interpolation taken");
                tracks.at(message.track)
                    .setKey({message.row, message.value,
                             static_cast<KAZ::SyncInterpolation>(message.interpolation)});
            } else if (message.command == KAZ::SyncCommand::DeleteKey) {
                if (message.track >= trackCount)
                    KAZ::fuzz::broken("a deletion for no track taken");
                tracks.at(message.track).deleteKey(message.row);
            }
        }
    }
    for (size_t t = 0; t < tracks.size(); ++t) {
        const auto& keys = tracks.at(t).keys();
        // Equal rows fail too: a row may hold one key at most. Tracks with no key or one key pass.
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i - 1].row >= keys[i].row)
                KAZ::fuzz::broken("track keys out of order");
        (void)tracks.at(t).valueAt(double(first) * 3.7);
    }
    return 0;
}
