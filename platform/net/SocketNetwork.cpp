/*
 * Runs outgoing TCP connections over non-blocking POSIX sockets, with the file descriptor itself
 * as the NetSocket and no other state kept. After connect starts the handshake, connected is
 * polled until it stops answering Pending; send and receive then move whatever the kernel can
 * handle at once. On Failed the descriptor is already closed, and closing it again could hit an
 * unrelated one that reuses the number.
 */
#include "platform/net/SocketNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KAZ::platform {

NetSocket SocketNetwork::connect(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A numeric address resolves without asking anyone; a host name may ask the resolver,
    // which is why callers resolve once, not every frame.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
        error = "unknown host " + host + ": " + ::gai_strerror(status);
        return -1;
    }
    NetSocket result = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        // Turns off Nagle's algorithm, so small writes are not held back waiting for an
        // acknowledgement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // EINPROGRESS is the normal answer of a non-blocking connect. The first address to get
        // this far is taken; later ones are tried only after an immediate failure.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            result = fd;
            break;
        }
        error = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return result;
}

ConnectState SocketNetwork::connected(NetSocket socket, std::string& error) {
    pollfd p{socket, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready == 0)
        return ConnectState::Pending;
    if (ready < 0) {
        if (errno == EINTR)
            return ConnectState::Pending;
        error = std::strerror(errno);
        ::close(socket);
        return ConnectState::Failed;
    }
    // poll also reports a failed handshake as ready, so SO_ERROR tells the outcomes apart: 0 is
    // connected, ECONNREFUSED, for example, is Failed.
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        code = errno;
    if (code != 0) {
        error = std::strerror(code);
        ::close(socket);
        return ConnectState::Failed;
    }
    return ConnectState::Connected;
}

int64_t SocketNetwork::send(NetSocket socket, const uint8_t* data, size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a broken connection would raise SIGPIPE, which ends the
        // process by default; here it becomes an error and returns kNetClosed.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNetWouldBlock : kNetClosed;
    }
}

int64_t SocketNetwork::receive(NetSocket socket, uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
        if (n > 0)
            return n;
        // Zero from recv means the peer shut down its side, so it is translated: returned as is,
        // it would read as kNetWouldBlock.
        if (n == 0)
            return kNetClosed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNetWouldBlock : kNetClosed;
    }
}

void SocketNetwork::close(NetSocket socket) {
    if (socket >= 0)
        ::close(socket);
}

Network& systemNetwork() {
    static SocketNetwork network;
    return network;
}

} // namespace KAZ::platform
