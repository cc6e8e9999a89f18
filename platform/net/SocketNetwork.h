#pragma once

#include "platform/net/Network.h"

namespace KAZ::platform {

// Network on POSIX sockets: non-blocking TCP, no Nagle delay (the messages are small and
// should leave at once), no SIGPIPE on a broken connection.
class SocketNetwork : public Network {
public:
    NetSocket connect(const std::string& host, uint16_t port, std::string& error) override;
    ConnectState connected(NetSocket socket, std::string& error) override;
    int64_t send(NetSocket socket, const uint8_t* data, size_t size) override;
    int64_t receive(NetSocket socket, uint8_t* buffer, size_t size) override;
    void close(NetSocket socket) override;
};

} // namespace KAZ::platform
