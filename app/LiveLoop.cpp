#include "app/LiveLoop.h"

#include "app/FileWatcher.h"
#include "app/LiveSync.h"
#include "app/OverlayText.h"
#include "app/Player.h"
#include "app/PlayerKeys.h"
#include "app/StopSignals.h"
#include "core/AssetFolder.h"
#include "core/Exception.h"
#include "platform/net/Network.h"
#include "platform/window/WindowSystem.h"
#include "sound/MusicStream.h"
#include "sound/SoundSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace KAZ {

namespace {

// The music clock: the share of the distance to the music's position made up in one frame,
// and the distance beyond which the demo jumps there instead.
constexpr double kMusicPull = 0.1;
constexpr double kMusicJump = 0.25;

} // namespace

void LiveLoop::run() {
    // With --watch, a demo whose files do not load at start-up (a missing scene file, a shader
    // that does not compile) is reported, and the player waits for them to be mended.
    bool playing = true;
    try {
        player.load(*player.demo);
    } catch (const Exception& error) {
        if (!player.options.watch)
            throw;
        std::fprintf(stderr, "kazdemo: the demo did not load: %s; waiting for a change.\n",
                     Player::oneLine(error).c_str());
        auto empty = std::make_unique<Player::LoadedDemo>();
        empty->renderer.shaderFolder = player.renderer().shaderFolder;
        player.demo = std::move(empty);
        playing = false;
    }

    SoundSystem* sound = SoundSystem::instance();
    // Started a moment before the first frame; on the counter clock not synchronised with the
    // timeline after.
    MusicStream music;
    MusicChannel channel;
    // Music started while the demo is paused waits with it.
    auto startMusic = [&](double position) {
        channel.stop();
        music.close();
        // A demo without music has nothing to open (the bare asset folder is no music file).
        if (player.musicName().empty())
            return;
        music.open(AssetFolder(player.assetFolder), player.musicName(), sound);
        music.setLoop(false);
        channel = music.play();
        if (position > 0.0 && !channel.setPosition(position) && music.isOpen())
            std::fputs("kazdemo: the music cannot seek; it plays from its start.\n", stderr);
        if (player.paused)
            channel.setPaused(true);
    };
    if (playing) {
        startMusic(0.0);
        player.timeline().start();
        player.skip(*player.demo, player.options.start);
        if (player.options.start > 0.0 && !channel.setPosition(player.options.start) &&
            music.isOpen())
            std::fputs("kazdemo: the music cannot seek; it plays from its start.\n", stderr);
    }

    platform::WindowSystem& windows = platform::windowSystem();
    const double frequency = static_cast<double>(windows.counterFrequency());
    uint64_t previous = windows.counter();
    // With the music clock the demo follows the counter, steered gently toward the music's
    // playback position: that position moves in mixer blocks (about 23 ms), so its steps alone
    // would give frame times of 0 and 23 ms by turns. Far off (a stall, a seek) the demo jumps
    // to the music. Without a position (the music ended or cannot tell) the counter runs alone.
    const bool musicClock = player.options.clock == FrameClock::Music;
    double demoTime = player.timeline().position();

    // --watch: the asset folder (the script, scene files, textures, music) and the shader set.
    std::unique_ptr<FileWatcher> watcher;
    auto lastLook = std::chrono::steady_clock::now();
    if (player.options.watch) {
        watcher = std::make_unique<FileWatcher>();
        std::filesystem::path assets(player.assetFolder);
        watcher->watch(assets.has_filename() ? assets.parent_path() : assets);
        watcher->watch(player.renderer().shaderFolder);
        if (watcher->empty())
            std::fputs("kazdemo: --watch found no files to watch.\n", stderr);
    }
    auto reloadOnChange = [&] {
        if (!watcher || Player::secondsSince(lastLook) < player.watchInterval)
            return;
        lastLook = std::chrono::steady_clock::now();
        const std::vector<std::filesystem::path> changed = watcher->poll();
        if (changed.empty())
            return;
        const std::string oldMusic = player.assetFolder + player.musicName();
        if (!player.reload(player.timeline().position()))
            return;
        // The music restarts only when the script names another file or the file changed.
        const std::string newMusic = player.assetFolder + player.musicName();
        const bool musicChanged =
            newMusic != oldMusic ||
            std::any_of(changed.begin(), changed.end(), [&](const std::filesystem::path& p) {
                std::error_code error;
                return std::filesystem::equivalent(p, newMusic, error);
            });
        // The music played on while the demo loaded, and the next frame's time catches the
        // picture up with it; music started afresh starts where the picture is.
        if (musicChanged) {
            startMusic(player.timeline().position());
            previous = windows.counter();
        }
        demoTime = player.timeline().position();
    };

    // The sync tracks: the editor's connection with --sync.
    LiveSync sync(player.options, player.syncTracks,
                  player.network ? *player.network : platform::systemNetwork());

    std::vector<platform::WindowEvent> events;
    // --watch, once the demo has ended (or did not load): waits until a change of its files
    // loads, and then plays it from the start time. False when the user quit instead.
    auto waitForChange = [&] {
        if (playing)
            std::fputs("kazdemo: the demo has ended; waiting for a change (Escape quits).\n",
                       stderr);
        player.waitingForChange = true;
        while (!player.quitRequested) {
            events.clear();
            windows.pumpMessages(events);
            if (platform::containsQuit(events) || stopSignal() != 0) {
                player.quitRequested = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (Player::secondsSince(lastLook) < player.watchInterval)
                continue;
            lastLook = std::chrono::steady_clock::now();
            if (!watcher->poll().empty() && player.reload(player.options.start)) {
                player.waitingForChange = false;
                startMusic(player.timeline().position());
                previous = windows.counter();
                demoTime = player.timeline().position();
                return true;
            }
        }
        player.waitingForChange = false;
        return false;
    };

    // The keys' seeking: the timeline is advanced without drawing from its start, as for
    // --start. The music follows, and starts again where it had
    // already ended.
    auto seekTo = [&](double target) {
        DemoTimeline& timeline = player.timeline();
        if (timeline.sceneCount() == 0)
            return;
        // A seek stays one frame short of the end: the demo ends by playing, not by a key.
        const double end = std::max(0.0, double(timeline.totalDuration()) - kFrameSeconds);
        target = std::clamp(target, 0.0, end);
        // From the start, as --start does: the timeline places every frame time exactly.
        const double now = timeline.position();
        timeline.restart();
        player.renderer().advanceTime(-static_cast<float>(now));
        player.skip(*player.demo, target);
        if (!channel.setPosition(timeline.position()) && music.isOpen())
            startMusic(timeline.position());
        previous = windows.counter();
        demoTime = timeline.position();
    };
    auto handleKeys = [&] {
        using Kind = KeyAction::Kind;
        for (const platform::WindowEvent& event : events) {
            const KeyAction action = keyAction(event);
            switch (action.kind) {
            case Kind::None:
                break;
            case Kind::TogglePause:
                player.paused = !player.paused;
                channel.setPaused(player.paused);
                previous = windows.counter();
                break;
            case Kind::Seek:
                seekTo(player.timeline().position() + action.seconds);
                break;
            case Kind::Step:
                if (player.paused)
                    seekTo(player.timeline().position() + action.seconds);
                break;
            case Kind::Home:
                seekTo(player.options.start);
                break;
            case Kind::Screenshot:
                player.writeScreenshot();
                break;
            case Kind::ToggleStatus:
                player.statusShown = !player.statusShown;
                break;
            case Kind::ToggleKeys:
                player.keysShown = !player.keysShown;
                break;
            }
        }
    };

    // The editor's seeks, pauses and saves, taken as the keys' are.
    auto handleSync = [&] {
        const SyncEvents requests = sync.poll();
        if (requests.seek)
            seekTo(requests.seekRow / player.timeline().rowsPerSecond());
        if (requests.pauseChanged && requests.pause != player.paused) {
            player.paused = requests.pause;
            channel.setPaused(player.paused);
            previous = windows.counter();
        }
        if (requests.save)
            sync.save(player.assetFolder);
    };

    // The status display and the list of keys, laid out again before every frame.
    OverlayText overlay;
    FrameRateMeter meter;
    // The renderer's pass times shown, refreshed about twice a second from its totals.
    std::vector<PassTime> passTimes;
    PassTimes passTotals;
    auto lastPassLook = std::chrono::steady_clock::now();
    auto layOutOverlay = [&] {
        // The passes are timed while the status shows them (or for --stats): timing costs
        // frame time on a software rasteriser.
        player.renderer().setPassTiming(player.options.stats || player.statusShown);
        if (!player.statusShown && !player.keysShown) {
            if (overlay.quadCount() > 0)
                overlay.hide();
            return;
        }
        std::vector<OverlayText::Block> blocks;
        if (player.statusShown) {
            PlayerStatus status;
            DemoTimeline& timeline = player.timeline();
            status.demoTime = timeline.position();
            status.demoLength = timeline.totalDuration();
            status.paused = player.paused;
            status.sceneCount = timeline.sceneCount();
            if (const DemoScene* scene =
                    timeline.isFinished() ? nullptr : timeline.scene(timeline.currentIndex)) {
                status.sceneIndex = timeline.currentIndex;
                status.sceneFile = scene->sceneFile;
                status.camera = scene->cameraName;
            }
            status.framesPerSecond = meter.framesPerSecond();
            status.frameMilliseconds = meter.frameMilliseconds();
            status.drawsPerFrame = meter.drawsPerFrame();
            if (Player::secondsSince(lastPassLook) >= 0.5) {
                lastPassLook = std::chrono::steady_clock::now();
                const PassTimes* totals = player.renderer().getPassTimes();
                std::vector<PassTime> recent =
                    totals ? recentPassTimes(*totals, passTotals) : std::vector<PassTime>();
                if (!recent.empty() || !totals)
                    passTimes = std::move(recent);
            }
            status.passTimes = passTimes;
            status.syncLine = sync.statusLine(timeline.position(), timeline.rowsPerSecond());
            status.shaderPaths = player.renderer().shaderPathsText();
            blocks.push_back({statusText(status), OverlayText::Corner::TopLeft});
        }
        if (player.keysShown)
            blocks.push_back({keysText(), OverlayText::Corner::TopRight});
        overlay.show(player.renderer(), blocks);
    };

    for (;;) {
        // The exit test comes before the message pump, so the frame in which Escape arrives
        // is still updated and drawn.
        while (playing && !player.timeline().isFinished() && !player.quitRequested) {
            events.clear();
            windows.pumpMessages(events);
            if (platform::containsQuit(events) || stopSignal() != 0)
                player.quitRequested = true;
            handleKeys();
            handleSync();
            if (player.timeline().isFinished())
                break;
            const uint64_t now = windows.counter();
            const double frameSeconds = static_cast<double>(now - previous) / frequency;
            float dt = static_cast<float>(frameSeconds);
            previous = now;
            if (player.paused) {
                // Paused, the demo's clock stands still; the picture is still drawn (a seek or
                // a reload shows at once) and the window answers.
                dt = 0.0f;
                player.timeline().update(0.0f);
            } else if (musicClock || sync.connected()) {
                double next = demoTime + static_cast<double>(dt);
                const double position = musicClock ? channel.position() : -1.0;
                if (position >= 0.0) {
                    const double behind = position - next;
                    next = std::abs(behind) > kMusicJump ? position : next + behind * kMusicPull;
                }
                // With an editor connected the demo holds its last frame instead of ending:
                // the demo maker seeks back from there.
                if (sync.connected() && !player.options.loop)
                    next = std::min(next, std::max(demoTime, player.timeline().totalDuration() -
                                                                 kFrameSeconds));
                next = std::max(next, demoTime);
                dt = static_cast<float>(next - demoTime);
                demoTime = next;
                player.timeline().seek(demoTime);
            } else {
                player.timeline().update(dt);
                demoTime = player.timeline().position();
            }
            if (!player.paused)
                sync.reportRow(player.timeline().position(), player.timeline().rowsPerSecond());
            layOutOverlay();
            const uint64_t drawsBefore = player.drawCalls();
            player.drawFrame(dt);
            meter.addFrame(frameSeconds, player.drawCalls() - drawsBefore);
            reloadOnChange();
            // A paused picture needs no more than about 60 frames a second.
            if (player.paused)
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        if (player.quitRequested)
            break;
        if (!player.options.loop || !playing || player.timeline().sceneCount() == 0) {
            if (!watcher || !waitForChange())
                break;
            playing = true;
            continue;
        }
        player.timeline().restart();
        // The renderer's clock starts again with the demo, so it stays small enough for single
        // precision however long the demo loops.
        player.renderer().advanceTime(-player.renderer().getTime());
        channel.stop();
        channel = music.play();
        // Paused, the demo can still reach its end: a reload put it past the new end. The
        // music starts again paused, as the picture waits at the start.
        if (player.paused)
            channel.setPaused(true);
        previous = windows.counter();
        demoTime = 0.0;
    }

    channel.stop();
    music.close();
}

} // namespace KAZ
