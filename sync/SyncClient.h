#pragma once

#include "platform/net/Network.h"
#include "sync/SyncProtocol.h"
#include "sync/SyncTrack.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KAZ {

// What the editor asked for since the last poll. Of several seeks or pauses only the last
// counts.
struct SyncEvents {
    bool seek = false;
    int32_t seekRow = 0;
    bool pauseChanged = false;
    bool pause = false;
    bool save = false;
    // A key was set or deleted (the picture changes at the next frame).
    bool keysChanged = false;
};

// The player's side of a sync-tracker editor connection. Polled once a frame, it connects
// (again about once a second while the editor is not there), greets the editor, asks for every
// track of the set (the order of asking gives each track its index on this connection), puts
// the keys the editor sends into the tracks and hands the editor's seeks, pauses and saves to
// the player. It never waits: every socket call returns at once. Bad data from the editor
// closes the connection with a one-line message; the tracks keep the keys they have.
class SyncClient {
public:
    enum class State { Disconnected, Connecting, Greeting, Connected };

    SyncClient(platform::Network& network, std::string host, uint16_t port, SyncTrackSet& tracks);
    ~SyncClient();
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    // `now` in seconds on a steady clock.
    SyncEvents poll(double now);
    // While playing: tells the editor the row on screen, when it differs from the last one
    // told (or the last one the editor sought to).
    void reportRow(int32_t row);

    State state() const { return state_; }
    bool connected() const { return state_ == State::Connected; }
    // "connected to 127.0.0.1:1338", "waiting for an editor at 127.0.0.1:1338", ...
    std::string stateText() const;
    const std::string& address() const { return address_; }

    // Where the one-line messages go (standard error unless set).
    std::function<void(const std::string&)> say;

    // Seconds between two tries to connect; seconds allowed for connecting and for the
    // editor's greeting.
    double retrySeconds = 1.0;
    double answerSeconds = 3.0;

private:
    void tryConnect(double now);
    void greet(double now);
    void readMessages(SyncEvents& events);
    void askForNewTracks();
    void flush();
    // Closes the connection; `message` (when not empty) is said once.
    void drop(double now, const std::string& message);
    void tell(const std::string& message);

    platform::Network& network_;
    std::string host_;
    uint16_t port_;
    std::string address_;
    SyncTrackSet& tracks_;
    State state_ = State::Disconnected;
    platform::NetSocket socket_ = -1;
    double stateSince_ = 0.0;
    double nextTry_ = 0.0;
    // Said "no editor" since the last connection, so it is said once.
    bool saidAbsent_ = false;
    std::vector<uint8_t> greeting_;
    std::vector<uint8_t> out_;
    SyncMessageReader reader_;
    // The tracks asked for on this connection, by index.
    std::vector<SyncTrack*> asked_;
    int32_t lastRow_ = -1;
};

// Reads "[HOST:]PORT" (a bare port is on 127.0.0.1; an IPv6 host goes in brackets:
// "[::1]:1338"). False with `error` set for anything else.
bool parseSyncAddress(const std::string& text, std::string& host, uint16_t& port,
                      std::string& error);

} // namespace KAZ
