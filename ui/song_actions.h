#pragma once
// What the windows that act on one song's file can do with the song beyond
// their own work: play it (only while the application has a player) and
// open its tag editor. Unset members mean the action is not offered.

#include <functional>

struct CSong;

struct CSongActions {
    std::function<bool()> canPlay;
    std::function<void(CSong&)> play;
    std::function<void(CSong&)> showTags;

    bool CanPlay() const { return play && (!canPlay || canPlay()); }
};
