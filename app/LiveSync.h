#pragma once

#include "sync/SyncClient.h"

#include <memory>
#include <string>

namespace KAZ {

struct PlayerOptions;

// The live player's sync tracks: with --sync the editor connection (polled once a frame, it
// hands over the editor's seeks, pauses and saves), without it the track files alone. The
// frame loop asks it for events and tells it the row on screen; nothing here waits.
class LiveSync {
public:
    LiveSync(const PlayerOptions& options, SyncTrackSet& tracks, platform::Network& network);

    // The editor's requests since the last frame (none without --sync).
    SyncEvents poll();
    // While playing: the row on screen goes to the editor when it changed.
    void reportRow(double demoTime, double rowsPerSecond);
    // Connected to an editor: the demo holds its last frame rather than ending.
    bool connected() const { return client_ && client_->connected(); }
    // SAVE_TRACKS: writes every track into the asset folder; a failure is reported on one
    // line and play goes on.
    void save(const std::string& assetFolder);
    // The status display's line: row, connection and tracks.
    std::string statusLine(double demoTime, double rowsPerSecond) const;

private:
    SyncTrackSet& tracks_;
    std::unique_ptr<SyncClient> client_;
};

// The row shown at `demoTime`: whole rows, counting from 0.
int32_t syncRowAt(double demoTime, double rowsPerSecond);

} // namespace KAZ
