#pragma once

namespace KAZ {

class Player;

// Draws the demo frame by frame at the capture's fixed step and hands every frame of the
// chosen range to the capture writer (numbered pictures or a video with the music).
class CaptureRun {
public:
    explicit CaptureRun(Player& player) : player(player) {}
    void run();

private:
    Player& player;
};

} // namespace KAZ
