/*
 * Plays a scripted peer in memory: each call first appends its text to the log, then answers from
 * fields a test sets. The socket number is only logged, so all connections share the same state,
 * inbound bytes and sent bytes.
 */
#include "platform/net/RecordingNetwork.h"

#include <algorithm>

namespace KAZ::platform {

NetSocket RecordingNetwork::connect(const std::string& host, uint16_t port, std::string& error) {
    calls.push_back("connect(" + host + "," + std::to_string(port) + ")");
    if (!reachable) {
        error = "connection refused";
        return -1;
    }
    return nextSocket++;
}

ConnectState RecordingNetwork::connected(NetSocket socket, std::string& error) {
    calls.push_back("connected(" + std::to_string(socket) + ")");
    if (state == ConnectState::Failed)
        error = "connection refused";
    return state;
}

int64_t RecordingNetwork::send(NetSocket socket, const uint8_t* data, size_t size) {
    calls.push_back("send(" + std::to_string(socket) + "," + std::to_string(size) + ")");
    if (hungUp)
        return kNetClosed;
    // With size 19 and sendLimit 8, the first 8 bytes are kept and 8 is returned; the caller must
    // send the rest again.
    const size_t n = std::min(size, sendLimit);
    sent.insert(sent.end(), data, data + n);
    return static_cast<int64_t>(n);
}

int64_t RecordingNetwork::receive(NetSocket socket, uint8_t* buffer, size_t size) {
    calls.push_back("receive(" + std::to_string(socket) + ")");
    // Queued bytes come out before a hang-up shows: 10 bytes read 4 at a time give 4, 4, 2, then
    // kNetClosed if hungUp.
    if (inbound.empty())
        return hungUp ? kNetClosed : kNetWouldBlock;
    const size_t n = std::min(size, inbound.size());
    std::copy_n(inbound.begin(), n, buffer);
    inbound.erase(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int64_t>(n);
}

void RecordingNetwork::close(NetSocket socket) {
    calls.push_back("close(" + std::to_string(socket) + ")");
}

} // namespace KAZ::platform
