#pragma once

// A sync-tracker editor of our own for the tests: a TCP server on 127.0.0.1 at a port the
// system picks, run from the test's thread. Every wait is bounded, so a client that misbehaves
// fails the test instead of hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ::test {

class FakeEditor {
public:
    // Listens on `port` (0: any free one).
    explicit FakeEditor(uint16_t port = 0) { listen(port); }
    ~FakeEditor() {
        hangUp();
        stopListening();
    }
    FakeEditor(const FakeEditor&) = delete;
    FakeEditor& operator=(const FakeEditor&) = delete;

    void listen(uint16_t wanted) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(wanted);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    void stopListening() {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }
    bool listening() const { return listener_ >= 0; }

    // Takes the waiting connection, if one comes within `milliseconds`.
    bool accept(int milliseconds = 2000) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) != 1)
            return false;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Each message leaves at once, so what the test sends before a frame arrives for it.
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return client_ >= 0;
    }
    void hangUp() {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }

    // Exactly `count` bytes, or fewer when they do not come within `milliseconds`.
    std::vector<uint8_t> read(size_t count, int milliseconds = 2000) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, milliseconds) != 1)
                break;
            uint8_t buffer[4096];
            const ssize_t n =
                ::recv(client_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }
    // True when nothing more arrives within `milliseconds`.
    bool quiet(int milliseconds = 50) {
        pollfd p{client_, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) == 0;
    }
    // True when the player closed its end.
    bool closedByPlayer(int milliseconds = 2000) {
        pollfd p{client_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) != 1)
            return false;
        uint8_t byte;
        return ::recv(client_, &byte, 1, MSG_PEEK) == 0;
    }
    std::string readText(size_t count) {
        const std::vector<uint8_t> b = read(count);
        return std::string(b.begin(), b.end());
    }
    // A GET_TRACK message's name, or "" when the next message is not one.
    std::string readGetTrack() {
        const std::vector<uint8_t> head = read(5);
        if (head.size() != 5 || head[0] != 2)
            return "";
        const uint32_t length =
            uint32_t(head[1]) << 24 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 8 | head[4];
        return readText(length);
    }
    // A SET_ROW message's row, or -1.
    int64_t readSetRow() {
        const std::vector<uint8_t> m = read(5);
        if (m.size() != 5 || m[0] != 3)
            return -1;
        return int64_t(uint32_t(m[1]) << 24 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 8 | m[4]);
    }

    void send(const std::vector<uint8_t>& bytes) {
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void send(const std::string& text) { send(std::vector<uint8_t>(text.begin(), text.end())); }

    // Messages as the editor sends them.
    static void big32(std::vector<uint8_t>& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    }
    static std::vector<uint8_t> setKey(uint32_t track, uint32_t row, float value, uint8_t type) {
        std::vector<uint8_t> m = {0};
        big32(m, track);
        big32(m, row);
        uint32_t bits;
        static_assert(sizeof bits == sizeof value);
        __builtin_memcpy(&bits, &value, 4);
        big32(m, bits);
        m.push_back(type);
        return m;
    }
    static std::vector<uint8_t> deleteKey(uint32_t track, uint32_t row) {
        std::vector<uint8_t> m = {1};
        big32(m, track);
        big32(m, row);
        return m;
    }
    static std::vector<uint8_t> setRow(uint32_t row) {
        std::vector<uint8_t> m = {3};
        big32(m, row);
        return m;
    }
    static std::vector<uint8_t> pause(bool on) { return {4, uint8_t(on ? 1 : 0)}; }
    static std::vector<uint8_t> saveTracks() { return {5}; }

    uint16_t port = 0;

private:
    int listener_ = -1;
    int client_ = -1;
};

} // namespace KAZ::test
