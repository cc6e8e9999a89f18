#pragma once

#include "platform/net/Network.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ::platform {

// A network that reaches nobody and records every call as text, in call order:
// "connect(127.0.0.1,1338)", "connected(5)", "send(5,19)", "receive(5)", "close(5)". What the
// other end does is set by the test: whether connecting works, the bytes it sends and whether
// it then hangs up. Bytes sent are kept in `sent`.
class RecordingNetwork : public Network {
public:
    NetSocket connect(const std::string& host, uint16_t port, std::string& error) override;
    ConnectState connected(NetSocket socket, std::string& error) override;
    int64_t send(NetSocket socket, const uint8_t* data, size_t size) override;
    int64_t receive(NetSocket socket, uint8_t* buffer, size_t size) override;
    void close(NetSocket socket) override;

    std::vector<std::string> calls;
    // false: connect fails at once with "connection refused".
    bool reachable = true;
    // What connected() answers for a socket handed out.
    ConnectState state = ConnectState::Connected;
    // Bytes the other end has sent and receive hands out, then kNetWouldBlock (or kNetClosed
    // once `hungUp`).
    std::vector<uint8_t> inbound;
    bool hungUp = false;
    std::vector<uint8_t> sent;
    // At most this many bytes leave per send call (0: the send would block).
    size_t sendLimit = SIZE_MAX;
    NetSocket nextSocket = 5;
};

} // namespace KAZ::platform
