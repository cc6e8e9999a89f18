/*
 * Links the player to a sync editor without blocking, as a state machine advanced by poll. One
 * poll can go from Disconnected through Connecting and Greeting to Connected, and returns early
 * when a step has to wait. Once connected, a poll asks for tracks new to the set, sends the queue
 * out_, then reads messages into the tracks and the returned events. Failures after a connection
 * attempt has begun end in drop, which resets the connection, so poll checks state_ again after
 * calls that may have dropped. The network and the track set are held by reference and must
 * outlive the client.
 */
#include "sync/SyncClient.h"

#include <cstdio>
#include <cstring>

namespace KAZ {

namespace {

// The greeting's length without the terminating zero that sizeof counts.
constexpr size_t kGreetingBytes = sizeof kSyncServerGreeting - 1;
// Read at most this much in one frame, so an editor that floods the player cannot stall it.
constexpr size_t kMaxBytesPerPoll = size_t(1) << 20;

// The greeting as the editor sent it, printable.
std::string shown(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
        // The backslash is escaped too, so an escape in the message cannot be confused with text
        // the editor sent: a line feed shows as \x0A, a backslash as \x5C.
        if (b >= 32 && b < 127 && b != '\\') {
            text += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            text += hex;
        }
    }
    return text;
}

} // namespace

SyncClient::SyncClient(platform::Network& network, std::string host, uint16_t port,
                       SyncTrackSet& tracks)
    : network_(network), host_(std::move(host)), port_(port), tracks_(tracks) {
    // A host with a colon in it is an IPv6 address and gets brackets, so that the port stays
    // distinct: "::1" and 1338 give "[::1]:1338".
    address_ = (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
               std::to_string(port_);
}

SyncClient::~SyncClient() {
    if (socket_ >= 0)
        network_.close(socket_);
}

std::string SyncClient::stateText() const {
    switch (state_) {
    case State::Disconnected:
        return "waiting for an editor at " + address_;
    case State::Connecting:
    case State::Greeting:
        return "connecting to " + address_;
    case State::Connected:
        return "connected to " + address_;
    }
    return {};
}

void SyncClient::tell(const std::string& message) {
    if (say)
        say(message);
    else
        std::fprintf(stderr, "kazdemo: %s\n", message.c_str());
}

void SyncClient::drop(double now, const std::string& message) {
    if (socket_ >= 0)
        network_.close(socket_);
    // Everything tied to this connection goes: unsent bytes, half-read messages and the track
    // indexes, which the next connection hands out afresh. The message is said last, when the
    // client is already in its disconnected state.
    socket_ = -1;
    state_ = State::Disconnected;
    stateSince_ = now;
    nextTry_ = now + retrySeconds;
    out_.clear();
    reader_.clear();
    asked_.clear();
    if (!message.empty()) {
        // Said once: the tries to connect again stay quiet until one succeeds.
        saidAbsent_ = true;
        tell(message);
    }
}

void SyncClient::tryConnect(double now) {
    std::string error;
    socket_ = network_.connect(host_, port_, error);
    // On failure state_ stays Disconnected, which is how poll sees that there is nothing to go on
    // with. On success the connection may still be under way; poll asks for its outcome.
    if (socket_ < 0) {
        socket_ = -1;
        nextTry_ = now + retrySeconds;
        if (!saidAbsent_) {
            saidAbsent_ = true;
            tell("no sync editor at " + address_ + " (" + error +
                 "); playing on, trying again every second");
        }
        return;
    }
    state_ = State::Connecting;
    stateSince_ = now;
}

void SyncClient::greet(double now) {
    uint8_t buffer[64];
    // Reads no more than the bytes still lacking, so messages that follow the greeting at once
    // stay in the socket for readMessages.
    while (greeting_.size() < kGreetingBytes) {
        const int64_t n = network_.receive(
            socket_, buffer, std::min(sizeof buffer, kGreetingBytes - greeting_.size()));
        if (n == platform::kNetWouldBlock)
            break;
        if (n < 0) {
            drop(now, "the sync editor at " + address_ + " closed the connection before greeting");
            return;
        }
        greeting_.insert(greeting_.end(), buffer, buffer + n);
        // A wrong byte is wrong at once; no need to wait for the rest.
        if (std::memcmp(greeting_.data(), kSyncServerGreeting, greeting_.size()) != 0) {
            drop(now, address_ + " is not a sync editor (it answered \"" + shown(greeting_) +
                          "\"); connection closed");
            return;
        }
    }
    if (greeting_.size() < kGreetingBytes) {
        // stateSince_ is the time the greeting phase began, so the editor has answerSeconds from
        // there, not from the start of connecting.
        if (now - stateSince_ > answerSeconds)
            drop(now, "the sync editor at " + address_ + " did not greet; connection closed");
        return;
    }
    state_ = State::Connected;
    saidAbsent_ = false;
    // No row has been told on this connection, so the first row from 0 up is sent even if the
    // previous connection had it.
    lastRow_ = -1;
    tell("connected to the sync editor at " + address_);
    askForNewTracks();
}

void SyncClient::askForNewTracks() {
    // The size of asked_ is the index of the next track to ask for: with 3 asked and 5 in the set,
    // tracks 3 and 4 follow. This needs new tracks to be added at the end, and tracks to keep
    // their address while connected, since asked_ stores pointers.
    while (asked_.size() < tracks_.size()) {
        SyncTrack& track = tracks_.at(asked_.size());
        // The editor answers with every key it has: its keys replace what the track held.
        track.clear();
        track.fromEditor = true;
        appendGetTrack(out_, track.name());
        asked_.push_back(&track);
    }
}

void SyncClient::flush() {
    // An editor that stops reading would make the queue grow without end.
    constexpr size_t kMaxQueued = size_t(1) << 20;
    // With no clock at hand, stateSince_ serves as the time of the drop. poll renews it on each
    // connected frame, so the next try is counted from the current or the latest poll.
    if (out_.size() > kMaxQueued)
        return drop(stateSince_,
                    "the sync editor at " + address_ + " stopped reading; connection closed");
    size_t done = 0;
    while (done < out_.size()) {
        const int64_t n = network_.send(socket_, out_.data() + done, out_.size() - done);
        if (n <= 0) {
            if (n < 0) {
                out_.clear();
                return drop(stateSince_, "the sync editor at " + address_ +
                                             " went away; playing on with its keys, trying again "
                                             "every second");
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    // What the socket did not take stays queued in order: of 9 bytes with 5 sent, the last 4 wait
    // for the next flush.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
}

void SyncClient::readMessages(SyncEvents& events) {
    uint8_t buffer[4096];
    size_t total = 0;
    bool gone = false;
    // The limit is tested before each receive, so the last block can exceed it by up to 4095
    // bytes. The rest waits in the socket for the next frame.
    while (total < kMaxBytesPerPoll) {
        const int64_t n = network_.receive(socket_, buffer, sizeof buffer);
        if (n == platform::kNetWouldBlock)
            break;
        if (n < 0) {
            // Only noted here, so that complete messages received before the close still reach the
            // tracks before the connection is dropped.
            gone = true;
            break;
        }
        total += static_cast<size_t>(n);
        reader_.append(buffer, static_cast<size_t>(n));
    }
    SyncMessage message;
    std::string error;
    for (;;) {
        // The count passed is the size of asked_, so a message that comes back has a track index
        // valid for the lookups below.
        const SyncMessageReader::Status status =
            reader_.next(message, static_cast<uint32_t>(asked_.size()), error);
        if (status == SyncMessageReader::Status::NeedMore)
            break;
        // Messages handled earlier in this loop keep their effect; only the rest of the buffer is
        // thrown away by drop.
        if (status == SyncMessageReader::Status::Bad)
            return drop(stateSince_, "bad data from the sync editor at " + address_ + ": " + error +
                                         "; connection closed");
        switch (message.command) {
        case SyncCommand::SetKey:
            // The cast relies on the reader having refused interpolation values above 3.
            asked_[message.track]->setKey({message.row, message.value,
                                           static_cast<SyncInterpolation>(message.interpolation)});
            events.keysChanged = true;
            break;
        case SyncCommand::DeleteKey:
            asked_[message.track]->deleteKey(message.row);
            events.keysChanged = true;
            break;
        case SyncCommand::SetRow:
            events.seek = true;
            events.seekRow = message.row;
            // Counts as told, so reportRow does not send the editor's own row back to it.
            lastRow_ = message.row;
            break;
        case SyncCommand::Pause:
            events.pauseChanged = true;
            events.pause = message.pause;
            break;
        case SyncCommand::SaveTracks:
            events.save = true;
            break;
        // The reader refuses this command from the editor, so the case has nothing to do.
        case SyncCommand::GetTrack:
            break;
        }
    }
    if (gone) {
        // Bytes left over after the loop are the start of a message that can no longer be
        // completed, for example 5 of the 9 bytes of a DeleteKey.
        if (reader_.pending() > 0)
            drop(stateSince_, "bad data from the sync editor at " + address_ +
                                  ": truncated message (" + std::to_string(reader_.pending()) +
                                  " bytes); connection closed");
        else
            drop(stateSince_, "the sync editor at " + address_ +
                                  " went away; playing on with its keys, trying again every "
                                  "second");
    }
}

SyncEvents SyncClient::poll(double now) {
    SyncEvents events;
    if (state_ == State::Disconnected) {
        if (now < nextTry_)
            return events;
        tryConnect(now);
        if (state_ == State::Disconnected)
            return events;
    }
    if (state_ == State::Connecting) {
        std::string error;
        switch (network_.connected(socket_, error)) {
        case platform::ConnectState::Pending:
            // After the first report, drop gets an empty message, so repeated tries time out
            // quietly.
            if (now - stateSince_ > answerSeconds) {
                drop(now, saidAbsent_ ? std::string()
                                      : "no sync editor at " + address_ +
                                            " (no answer); playing on, trying again every second");
            }
            return events;
        case platform::ConnectState::Failed:
            // The network closed the socket already.
            socket_ = -1;
            drop(now, saidAbsent_ ? std::string()
                                  : "no sync editor at " + address_ + " (" + error +
                                        "); playing on, trying again every second");
            return events;
        case platform::ConnectState::Connected:
            break;
        }
        state_ = State::Greeting;
        stateSince_ = now;
        greeting_.clear();
        // The client greets first; assign also makes sure that nothing precedes the greeting in
        // the queue.
        out_.assign(kSyncClientGreeting, kSyncClientGreeting + sizeof kSyncClientGreeting - 1);
        flush();
        if (state_ != State::Greeting)
            return events;
    }
    if (state_ == State::Greeting) {
        greet(now);
        if (state_ != State::Connected)
            return events;
    }
    stateSince_ = now;
    // Repeated each frame, so tracks added to the set after connecting are asked for too.
    askForNewTracks();
    flush();
    // flush may have dropped the connection, leaving no socket to read from.
    if (state_ == State::Connected)
        readMessages(events);
    if (state_ == State::Connected)
        flush();
    return events;
}

void SyncClient::reportRow(int32_t row) {
    if (state_ != State::Connected || row == lastRow_)
        return;
    lastRow_ = row;
    appendSetRow(out_, row);
    flush();
}

bool parseSyncAddress(const std::string& text, std::string& host, uint16_t& port,
                      std::string& error) {
    std::string portText = text;
    // The default for a bare port. host can be changed even when the result is false, while port
    // is written only on success.
    host = "127.0.0.1";
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:1338" the mark is found at 4, which gives the host "::1" and the port text
        // from 6 on. A mark at 1 means empty brackets.
        const size_t close = text.find("]:");
        if (close == std::string::npos || close == 1) {
            error = "expected [HOST]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Splitting at the last colon turns "::1:1338" into host "::1", whose remaining colons
        // show that the brackets are lacking.
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.empty() || host.find(':') != std::string::npos) {
            error = "expected [HOST:]PORT (an IPv6 host in brackets)";
            return false;
        }
    }
    unsigned long value = 0;
    // Five digits hold every valid port. Longer text is refused here already, so it does not
    // matter if value wraps around in the loop; "70000" passes this test and fails the range
    // below.
    bool digits = !portText.empty() && portText.size() <= 5;
    for (const char c : portText) {
        if (c < '0' || c > '9')
            digits = false;
        else
            value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || value == 0 || value > 65535) {
        error = "expected a port from 1 to 65535, not \"" + portText + "\"";
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace KAZ
