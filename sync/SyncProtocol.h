#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KAZ {

// The sync-tracker editor protocol: the editor listens, the player connects and greets it.
// Every message is a command byte and its fields; integers and floats are 32-bit big-endian.
constexpr char kSyncClientGreeting[] = "hello, synctracker!"; // 19 bytes, player -> editor
constexpr char kSyncServerGreeting[] = "hello, demo!";        // 12 bytes, editor -> player
constexpr uint16_t kSyncDefaultPort = 1338;
// Longest track name the player asks for.
constexpr size_t kSyncMaxNameBytes = 4096;

enum class SyncCommand : uint8_t {
    SetKey = 0,     // editor: u32 track, u32 row, f32 value, u8 interpolation
    DeleteKey = 1,  // editor: u32 track, u32 row
    GetTrack = 2,   // player: u32 name length, the name
    SetRow = 3,     // both ways: u32 row
    Pause = 4,      // editor: u8 flag (1 pause, 0 play)
    SaveTracks = 5, // editor: no fields
};

struct SyncMessage {
    SyncCommand command = SyncCommand::SetRow;
    uint32_t track = 0;
    int32_t row = 0;
    float value = 0.0f;
    uint8_t interpolation = 0;
    bool pause = false;
};

// Cuts the editor's byte stream into messages. Bytes arrive in any pieces; a message is taken
// once it is whole. Anything the editor may not send is bad data, reported once with a
// one-line reason, after which the connection is to be closed.
class SyncMessageReader {
public:
    enum class Status { Message, NeedMore, Bad };

    void append(const uint8_t* data, size_t size);
    // The next whole message off the front. `trackCount` is how many tracks the player has
    // asked for on this connection: a track index at or past it is bad. On Bad, `error` says
    // what is wrong.
    Status next(SyncMessage& message, uint32_t trackCount, std::string& error);
    // Bytes of a message not yet whole: a connection that ends with some left ended in the
    // middle of a message.
    size_t pending() const { return buffer_.size() - start_; }
    void clear();

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

// The player's messages.
void appendGetTrack(std::vector<uint8_t>& out, const std::string& name);
void appendSetRow(std::vector<uint8_t>& out, int32_t row);

} // namespace KAZ
