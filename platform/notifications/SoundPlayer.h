#pragma once

// Plays the sound of a notification that the application presents on its
// own (the foreground sound option without the list, where no notification
// server plays it). The desktop port plays through the system's media
// framework; tests record what was asked for. Main thread only. Playing
// returns at once: the sound is decoded and heard elsewhere.

#include "base/Result.h"

#include <filesystem>
#include <functional>

namespace calvento::platform {

class SoundPlayer {
public:
    // Runs on the main thread once the sound has played to its end, or
    // with the error when it cannot be played. A sound cut off by the next
    // one reports nothing.
    using Finished = std::function<void(Result<void>)>;

    virtual ~SoundPlayer() = default;

    // One sound at a time: a new one cuts off the one still playing.
    virtual void playFile(const std::filesystem::path& file, Finished finished) = 0;
    // The desktop's own sound for a new message: what plays when a
    // notification's sound names no file that can be played.
    virtual void playDefault(Finished finished) = 0;
};

} // namespace calvento::platform
