#include "sync/FakeEditor.h"

#include "platform/net/RecordingNetwork.h"
#include "sync/SyncClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace KAZ {
namespace {

using test::FakeEditor;
using testing::HasSubstr;

// A client against the fake editor on the real network, with a clock of its own.
class SyncClientTest : public ::testing::Test {
protected:
    SyncClientTest() {
        tracks.track("glow");
        tracks.track("fog:distance");
    }
    void makeClient() {
        client = std::make_unique<SyncClient>(platform::systemNetwork(), "127.0.0.1", editor.port,
                                              tracks);
        client->say = [this](const std::string& message) { said.push_back(message); };
    }
    // Polls (the clock moving a frame each time) until `done` or about two seconds.
    template <typename F> SyncEvents pollUntil(F done, int frames = 400) {
        SyncEvents all;
        for (int i = 0; i < frames; ++i) {
            const SyncEvents e = client->poll(now += 1.0 / 60.0);
            all.seek |= e.seek;
            if (e.seek)
                all.seekRow = e.seekRow;
            all.pauseChanged |= e.pauseChanged;
            if (e.pauseChanged)
                all.pause = e.pause;
            all.save |= e.save;
            all.keysChanged |= e.keysChanged;
            if (done())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return all;
    }
    // Connects, greets and reads the GET_TRACK messages of the tracks.
    void connect() {
        if (!client)
            makeClient();
        client->poll(now += 1.0 / 60.0);
        ASSERT_TRUE(editor.accept());
        pollUntil([] { return true; });
        EXPECT_EQ(editor.readText(19), "hello, synctracker!");
        editor.send("hello, demo!");
        pollUntil([&] { return client->connected(); });
        ASSERT_TRUE(client->connected());
        for (size_t i = 0; i < tracks.size(); ++i)
            EXPECT_EQ(editor.readGetTrack(), tracks.at(i).name());
    }

    FakeEditor editor;
    SyncTrackSet tracks;
    std::unique_ptr<SyncClient> client;
    std::vector<std::string> said;
    double now = 100.0;
};

TEST_F(SyncClientTest, GreetsAsksForTracksInOrderAndFollowsTheEditor) {
    tracks.track("glow").setKey({3, 9.0f, SyncInterpolation::Step});
    connect();
    EXPECT_THAT(said.back(), HasSubstr("connected to the sync editor at 127.0.0.1:"));
    // Asking replaced the file's keys with the editor's (none yet).
    EXPECT_TRUE(tracks.at(0).empty());
    EXPECT_TRUE(tracks.at(0).fromEditor);

    // Indices follow the order of asking: 0 glow, 1 fog:distance.
    editor.send(FakeEditor::setKey(1, 8, 2.5f, 2));
    editor.send(FakeEditor::setKey(1, 0, -1.0f, 3));
    editor.send(FakeEditor::setKey(0, 4, 7.0f, 1));
    editor.send(FakeEditor::deleteKey(0, 4));
    editor.send(FakeEditor::pause(true));
    editor.send(FakeEditor::setRow(40));
    editor.send(FakeEditor::setRow(64));
    SyncEvents events = pollUntil([&] { return tracks.at(1).keys().size() == 2; });
    pollUntil([&] { return false; }, 20);
    EXPECT_EQ(tracks.at(1).keys(), (std::vector<SyncKey>{{0, -1.0f, SyncInterpolation::Ramp},
                                                         {8, 2.5f, SyncInterpolation::Smooth}}));
    EXPECT_TRUE(tracks.at(0).empty());
    EXPECT_TRUE(events.keysChanged);
    EXPECT_TRUE(events.pauseChanged && events.pause);
    EXPECT_TRUE(events.seek);
    EXPECT_EQ(events.seekRow, 64);
    EXPECT_FALSE(events.save);

    // The player reports its rows while playing; the row the editor sought to is not echoed,
    // nor one told already.
    client->reportRow(64);
    client->reportRow(65);
    client->reportRow(65);
    client->reportRow(66);
    EXPECT_EQ(editor.readSetRow(), 65);
    EXPECT_EQ(editor.readSetRow(), 66);
    EXPECT_TRUE(editor.quiet());

    editor.send(FakeEditor::pause(false));
    editor.send(FakeEditor::saveTracks());
    events = pollUntil([] { return false; }, 20);
    EXPECT_TRUE(events.pauseChanged && !events.pause);
    EXPECT_TRUE(events.save);

    // A track bound later (a reloaded script) is asked for with the next index.
    tracks.track("new");
    client->poll(now += 0.1);
    EXPECT_EQ(editor.readGetTrack(), "new");
    editor.send(FakeEditor::setKey(2, 1, 1.0f, 0));
    pollUntil([&] { return !tracks.at(2).empty(); });
    EXPECT_EQ(tracks.at(2).keys().size(), 1u);
}

TEST_F(SyncClientTest, AWrongGreetingIsARefusedConnection) {
    makeClient();
    client->poll(now);
    ASSERT_TRUE(editor.accept());
    pollUntil([] { return true; });
    EXPECT_EQ(editor.readText(19), "hello, synctracker!");
    editor.send("hello, world");
    pollUntil([&] { return client->state() == SyncClient::State::Disconnected; });
    EXPECT_EQ(client->state(), SyncClient::State::Disconnected);
    ASSERT_FALSE(said.empty());
    EXPECT_THAT(said.back(), HasSubstr("is not a sync editor (it answered \"hello, w"));
    EXPECT_TRUE(editor.closedByPlayer());
    editor.hangUp();
    // About a second later it tries again, and a right greeting connects.
    now += 1.1;
    connect();
}

TEST_F(SyncClientTest, EditorGoneAndBackIsSaidOnceAndTheKeysStay) {
    connect();
    editor.send(FakeEditor::setKey(0, 2, 5.0f, 0));
    pollUntil([&] { return !tracks.at(0).empty(); });
    const size_t before = said.size();
    editor.hangUp();
    const uint16_t port = editor.port;
    editor.stopListening();
    pollUntil([&] { return !client->connected(); });
    EXPECT_FALSE(client->connected());
    ASSERT_EQ(said.size(), before + 1);
    EXPECT_THAT(said.back(), HasSubstr("went away"));
    // Several seconds without an editor: quiet tries, the keys play on.
    for (int i = 0; i < 300; ++i)
        client->poll(now += 1.0 / 60.0);
    EXPECT_EQ(said.size(), before + 1);
    EXPECT_EQ(tracks.at(0).valueAt(10.0), 5.0);
    // Back on the same port: connects again and asks for every track again.
    editor.listen(port);
    ASSERT_TRUE(editor.listening());
    now += 1.1;
    connect();
    EXPECT_EQ(said.size(), before + 2);
}

TEST_F(SyncClientTest, BadDataClosesTheConnectionWithItsMessage) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"unknown command", {9}, "unknown command 9"},
        {"a player's command", {2, 0, 0, 0, 1, 'x'}, "unknown command 2"},
        {"track out of range", FakeEditor::setKey(2, 0, 1.0f, 0), "track index 2 out of range"},
        {"delete on no track", FakeEditor::deleteKey(7, 0), "track index 7 out of range"},
        {"interpolation 4", FakeEditor::setKey(0, 0, 1.0f, 4), "interpolation type 4"},
        {"row past 2^31", FakeEditor::setRow(0x80000000u), "row 2147483648 out of range"},
        {"truncated", {0, 0, 0, 0, 0, 0, 0}, "truncated message (7 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connect();
        editor.send(FakeEditor::setKey(0, 1, 2.0f, 0));
        editor.send(c.bytes);
        // The truncated message is only known as such when the editor hangs up after it.
        if (std::string(c.what) == "truncated") {
            pollUntil([&] { return !tracks.at(0).empty(); });
            editor.hangUp();
        }
        pollUntil([&] { return !client->connected(); });
        EXPECT_FALSE(client->connected());
        ASSERT_FALSE(said.empty());
        EXPECT_THAT(said.back(), HasSubstr(c.message));
        EXPECT_THAT(said.back(), HasSubstr("connection closed"));
        // The keys before the bad data stay.
        EXPECT_EQ(tracks.at(0).keys().size(), 1u);
        editor.hangUp();
        now += 1.1;
    }
}

TEST(SyncClientRecordingTest, WithoutAnEditorItSaysSoOnceAndTriesAboutOnceASecond) {
    platform::RecordingNetwork network;
    network.reachable = false;
    SyncTrackSet tracks;
    SyncClient client(network, "127.0.0.1", 1338, tracks);
    std::vector<std::string> said;
    client.say = [&](const std::string& m) { said.push_back(m); };
    double now = 0.0;
    for (int frame = 0; frame < 210; ++frame)
        client.poll(now += 1.0 / 60.0);
    // 3.5 s of frames: tries at 0, 1, 2 and 3 s.
    EXPECT_EQ(std::count(network.calls.begin(), network.calls.end(), "connect(127.0.0.1,1338)"), 4);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "no sync editor at 127.0.0.1:1338 (connection refused); playing on, "
                       "trying again every second");

    // A connection that never completes is given up after a few seconds, quietly now, and a
    // greeting that never comes too.
    network.reachable = true;
    network.state = platform::ConnectState::Pending;
    network.calls.clear();
    for (int frame = 0; frame < 60 * 5; ++frame)
        client.poll(now += 1.0 / 60.0);
    EXPECT_NE(std::find(network.calls.begin(), network.calls.end(), "close(5)"),
              network.calls.end());
    EXPECT_EQ(said.size(), 1u);
    network.state = platform::ConnectState::Connected;
    for (int frame = 0; frame < 60 * 5; ++frame)
        client.poll(now += 1.0 / 60.0);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_THAT(said[1], HasSubstr("did not greet"));
    // The greeting was sent, whole, on every connection.
    EXPECT_EQ(std::string(network.sent.begin(), network.sent.begin() + 19), "hello, synctracker!");
}

} // namespace
} // namespace KAZ
