/*
 * Turns the editor's byte stream into checked messages and builds the two requests the player
 * sends. Received bytes are appended in pieces of whatever size, and next is called until it
 * reports NeedMore or Bad. A message is handed out only when all its bytes are there and its
 * fields are in range. Numbers travel with the highest byte first in both directions.
 */
#include "sync/SyncProtocol.h"

#include <cstring>

namespace KAZ {

namespace {

uint32_t readBig32(const uint8_t* p) {
    // The bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. Each byte is widened before its shift, so a top
    // byte of 128 or more does not overflow a signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void appendBig32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Bytes of each editor message, command byte included; 0 for a command the editor may not
// send.
size_t messageSize(uint8_t command) {
    switch (static_cast<SyncCommand>(command)) {
    case SyncCommand::SetKey:
        // Command, track, row, value and interpolation: 14 bytes, at offsets 0, 1, 5, 9 and 13,
        // which next relies on.
        return 1 + 4 + 4 + 4 + 1;
    case SyncCommand::DeleteKey:
        return 1 + 4 + 4;
    case SyncCommand::SetRow:
        return 1 + 4;
    case SyncCommand::Pause:
        return 1 + 1;
    case SyncCommand::SaveTracks:
        return 1;
    case SyncCommand::GetTrack:
        break;
    }
    return 0;
}

} // namespace

void SyncMessageReader::append(const uint8_t* data, size_t size) {
    // The consumed front is dropped before the buffer grows, so it stays as small as the
    // largest unread stretch.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

void SyncMessageReader::clear() {
    buffer_.clear();
    start_ = 0;
}

SyncMessageReader::Status SyncMessageReader::next(SyncMessage& message, uint32_t trackCount,
                                                  std::string& error) {
    if (pending() == 0)
        return Status::NeedMore;
    // Points into buffer_, so it holds only until the next append or clear.
    const uint8_t* p = buffer_.data() + start_;
    const size_t size = messageSize(p[0]);
    if (size == 0) {
        error = "unknown command " + std::to_string(p[0]);
        return Status::Bad;
    }
    // Checked before any field is read, which keeps the fixed offsets below inside the buffer. The
    // partial message stays for a later call.
    if (pending() < size)
        return Status::NeedMore;
    message = SyncMessage{};
    message.command = static_cast<SyncCommand>(p[0]);
    auto rowField = [&](const uint8_t* at) {
        const uint32_t row = readBig32(at);
        // The row is kept as a signed number, so 2147483647 is the largest that fits; 2147483648
        // would turn negative.
        if (row > 0x7fffffffu) {
            error = "row " + std::to_string(row) + " out of range";
            return false;
        }
        message.row = static_cast<int32_t>(row);
        return true;
    };
    switch (message.command) {
    case SyncCommand::SetKey:
    case SyncCommand::DeleteKey:
        message.track = readBig32(p + 1);
        // Indexes run from 0, so with 3 tracks asked for, 2 is the last valid one and 3 is
        // refused.
        if (message.track >= trackCount) {
            error = "track index " + std::to_string(message.track) + " out of range (" +
                    std::to_string(trackCount) + " tracks asked for)";
            return Status::Bad;
        }
        if (!rowField(p + 5))
            return Status::Bad;
        if (message.command == SyncCommand::SetKey) {
            const uint32_t bits = readBig32(p + 9);
            // Copies the bit pattern as it is; a cast would convert the integer's numeric value
            // instead.
            std::memcpy(&message.value, &bits, 4);
            message.interpolation = p[13];
            if (message.interpolation > 3) {
                error = "interpolation type " + std::to_string(message.interpolation) + " (0 to 3)";
                return Status::Bad;
            }
        }
        break;
    case SyncCommand::SetRow:
        if (!rowField(p + 1))
            return Status::Bad;
        break;
    case SyncCommand::Pause:
        message.pause = p[1] != 0;
        break;
    case SyncCommand::SaveTracks:
    case SyncCommand::GetTrack:
        break;
    }
    // Reached only by a good message. After Bad the position is unchanged, so another call would
    // meet the same bytes until clear is called.
    start_ += size;
    return Status::Message;
}

void appendGetTrack(std::vector<uint8_t>& out, const std::string& name) {
    out.push_back(static_cast<uint8_t>(SyncCommand::GetTrack));
    // The length goes ahead of the name, which has no terminating zero: "ab" makes 1 + 4 + 2 = 7
    // bytes.
    appendBig32(out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

void appendSetRow(std::vector<uint8_t>& out, int32_t row) {
    out.push_back(static_cast<uint8_t>(SyncCommand::SetRow));
    appendBig32(out, static_cast<uint32_t>(row));
}

} // namespace KAZ
