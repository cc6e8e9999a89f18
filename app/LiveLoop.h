#pragma once

namespace KAZ {

class Player;

// Plays the demo in the window as fast as it draws until it has played its last scene or the
// user quits: music, the frame clock, --start, --loop and, with --watch, reloading the demo
// when its files change and waiting for a change once it has ended.
class LiveLoop {
public:
    explicit LiveLoop(Player& player) : player(player) {}
    void run();

private:
    Player& player;
};

} // namespace KAZ
