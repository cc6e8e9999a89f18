#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KAZ::platform {

// A TCP connection handed out by Network::connect; negative is none.
using NetSocket = int32_t;

// What connected() reports about a connection under way.
enum class ConnectState : uint8_t {
    Pending,   // not yet answered
    Connected, // ready for sending and receiving
    Failed,    // refused, unreachable or timed out (the socket is closed then)
};

// Result codes of send and receive beside a byte count.
constexpr int64_t kNetWouldBlock = 0; // nothing could move now; try again next frame
constexpr int64_t kNetClosed = -1;    // the other end closed, or the connection broke

// The network the engine talks to: outgoing TCP connections that never wait. Every call
// returns at once. Implementations: POSIX sockets (systemNetwork) and a recording fake for
// tests.
class Network {
public:
    virtual ~Network() = default;

    // Starts connecting to host:port (a numeric address or a host name). Returns the socket,
    // or a negative value with `error` saying why (an unknown host, no sockets left).
    virtual NetSocket connect(const std::string& host, uint16_t port, std::string& error) = 0;
    // How the connection started by connect stands; on Failed, `error` says why.
    virtual ConnectState connected(NetSocket socket, std::string& error) = 0;
    // Bytes sent (possibly fewer than `size`), kNetWouldBlock or kNetClosed.
    virtual int64_t send(NetSocket socket, const uint8_t* data, size_t size) = 0;
    // Bytes read into `buffer`, kNetWouldBlock when none are waiting, kNetClosed when the
    // other end closed or the connection broke.
    virtual int64_t receive(NetSocket socket, uint8_t* buffer, size_t size) = 0;
    virtual void close(NetSocket socket) = 0;
};

// The process's network (POSIX sockets).
Network& systemNetwork();

} // namespace KAZ::platform
