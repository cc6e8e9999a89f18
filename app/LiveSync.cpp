/*
 * Puts an optional editor connection and the sync tracks behind one interface for the frame loop.
 * The client exists only when the sync option is set; without it polling returns no events and
 * reporting does nothing, while saving and the status line still work from the tracks. The track
 * set is held by reference, so it must outlive this object.
 */
#include "app/LiveSync.h"

#include "app/PlayerOptions.h"
#include "core/Exception.h"
#include "sync/SyncTrackFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace KAZ {

int32_t syncRowAt(double demoTime, double rowsPerSecond) {
    const double row = std::floor(demoTime * rowsPerSecond);
    // Catches negative times and NaN before the cast; 1.55 s at 8 rows per second is 12.4, so row
    // 12.
    if (!(row >= 0.0))
        return 0;
    return row >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(row);
}

LiveSync::LiveSync(const PlayerOptions& options, SyncTrackSet& tracks, platform::Network& network)
    : tracks_(tracks) {
    if (options.sync)
        client_ = std::make_unique<SyncClient>(network, options.syncHost, options.syncPort, tracks);
}

SyncEvents LiveSync::poll() {
    if (!client_)
        return {};
    // A steady clock, so setting the system time cannot make the client's time jump.
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return client_->poll(now);
}

void LiveSync::reportRow(double demoTime, double rowsPerSecond) {
    if (client_)
        client_->reportRow(syncRowAt(demoTime, rowsPerSecond));
}

void LiveSync::save(const std::string& assetFolder) {
    try {
        saveSyncTrackFiles(assetFolder, tracks_);
        std::fprintf(stderr, "kazdemo: saved %zu sync track%s into %s\n", tracks_.size(),
                     tracks_.size() == 1 ? "" : "s", assetFolder.c_str());
    } catch (const Exception& error) {
        std::fprintf(stderr, "kazdemo: cannot save the sync tracks: %s\n",
                     error.description.c_str());
    }
}

std::string LiveSync::statusLine(double demoTime, double rowsPerSecond) const {
    char line[256];
    if (!client_ && tracks_.size() == 0)
        return {};
    // A longer line is cut to fit the buffer, still terminated.
    std::snprintf(line, sizeof line, "sync row %d (%.4g rows/s), %zu track%s, %s",
                  syncRowAt(demoTime, rowsPerSecond), rowsPerSecond, tracks_.size(),
                  tracks_.size() == 1 ? "" : "s",
                  client_ ? client_->stateText().c_str() : "from files");
    return line;
}

} // namespace KAZ
