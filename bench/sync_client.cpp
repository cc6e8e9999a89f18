// What a connected sync-tracker editor costs the player per frame: one SyncClient::poll (a
// non-blocking read that finds nothing, the common case) and one reportRow with a new row (a
// five-byte send), against a fake editor on 127.0.0.1 that drains what it gets. Compared, in
// the same run, with the raw library call the poll cannot do without: one recv() on an idle
// non-blocking socket. A frame of the bundled demo takes milliseconds; this is microseconds.
#include <benchmark/benchmark.h>

#include "sync/FakeEditor.h"
#include "sync/SyncClient.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace {

using namespace KAZ;

struct Connected {
    test::FakeEditor editor;
    SyncTrackSet tracks;
    std::unique_ptr<SyncClient> client;
    double now = 0.0;

    Connected() {
        for (int i = 0; i < 8; ++i)
            tracks.track("track " + std::to_string(i));
        client = std::make_unique<SyncClient>(platform::systemNetwork(), "127.0.0.1", editor.port,
                                              tracks);
        client->say = [](const std::string&) {};
        client->poll(now);
        editor.accept();
        for (int i = 0; i < 100 && client->state() != SyncClient::State::Greeting; ++i)
            client->poll(now += 0.001);
        editor.read(19);
        editor.send("hello, demo!");
        for (int i = 0; i < 1000 && !client->connected(); ++i) {
            client->poll(now += 0.001);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        for (int i = 0; i < 8; ++i)
            editor.readGetTrack();
    }
};

void BM_FrameWithEditor(benchmark::State& state) {
    Connected c;
    if (!c.client->connected()) {
        state.SkipWithError("no connection to the fake editor");
        return;
    }
    int32_t row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.client->poll(c.now += 1.0 / 60.0));
        c.client->reportRow(++row);
        // The editor reads what came, now and then, as a real one does.
        if (row % 1024 == 0)
            c.editor.read(5 * 1024, 100);
    }
    if (!c.client->connected())
        state.SkipWithError("the connection was lost");
}

void BM_RawIdleRecv(benchmark::State& state) {
    test::FakeEditor editor;
    // An idle TCP connection to it (the kernel completes it before any accept).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(editor.port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    uint8_t buffer[4096];
    for (auto _ : state)
        benchmark::DoNotOptimize(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT));
    ::close(fd);
}

BENCHMARK(BM_RawIdleRecv);
BENCHMARK(BM_FrameWithEditor);

} // namespace

BENCHMARK_MAIN();
