#pragma once

// The desktop's sound player. GStreamer's playbin decodes what the installed
// plugins read (WAV in its PCM, mu-law, a-law and ADPCM forms, AIFF, MP3, Ogg,
// FLAC) and sends it to the desktop's audio output. One pipeline serves every
// sound, so the player holds one decoder however many notifications sound,
// and between sounds it holds no stream at all. GStreamer is set up on a
// thread of its own the first time a sound is asked for (building a cold
// plugin registry takes about a second), so the main thread never waits for
// it; a sound asked for meanwhile plays once it is ready. The default sound
// is the sound theme's message sound, the one a notification server is asked
// for when it shows a notification. Main thread only.

#include "base/NonNull.h"
#include "base/SequenceChecker.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/SoundPlayer.h"
#include "ports/glib/DbusNotifications.h"
#include "ports/glib/GObjectPtr.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GstBus GstBus;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace calvento::gstreamer {

// The sound theme's event for a new message.
using glib::kMessageSoundEvent;

class GStreamerSoundPlayer final : public platform::SoundPlayer, public std::enable_shared_from_this<GStreamerSoundPlayer> {
public:
    struct Options {
        // The GStreamer element the sound goes to; empty: the desktop's
        // output (autoaudiosink). Tests name "fakesink" to decode a sound
        // to its end where the machine has no audio device.
        std::string audioSink;
        // The sound theme of the default sound; empty: the desktop's.
        std::string soundTheme;
        // The desktop's sound theme, asked each time the default sound
        // plays; none or empty: the theme every theme inherits.
        std::function<std::string()> desktopSoundTheme {};
        // Rings the desktop's bell for a default sound that no theme
        // holds; false (or none) where there is no bell to ring.
        std::function<bool()> bell {};
    };

    static std::shared_ptr<GStreamerSoundPlayer> create(NonNull<platform::TaskQueue> mainQueue, Options options);
    ~GStreamerSoundPlayer() override;

    void playFile(const std::filesystem::path& file, Finished finished) override;
    void playDefault(Finished finished) override;

    // The file of an event's sound in a sound theme, looked up in the data
    // folders the way sound themes are laid out (<folder>/sounds/<theme>/
    // stereo/<event>.oga, .ogg or .wav), falling back to the "freedesktop"
    // theme that every theme inherits in the end.
    static std::optional<std::filesystem::path> themeSound(std::string_view theme, std::string_view event,
        const std::vector<std::filesystem::path>& dataFolders);
    // The same in the user's and the system's data folders.
    static std::optional<std::filesystem::path> themeSound(std::string_view theme, std::string_view event);

private:
    GStreamerSoundPlayer(NonNull<platform::TaskQueue> mainQueue, Options options);

    enum class SetUp { NotStarted, Running, Ready, Failed };
    struct Request {
        std::filesystem::path file;
        Finished finished;
    };

    void setUpDone(Result<void> outcome);
    Result<void> makePipeline();
    void start(Request request);
    void play();
    void stalled();
    void stop();
    void rewind(); // no stream, nothing left on the bus
    void finish(Result<void> outcome);
    void answerLater(Finished finished, Result<void> outcome);
    static int busMessage(GstBus* bus, GstMessage* message, void* self); // a GstBusFunc

    NonNull<platform::TaskQueue> m_mainQueue;
    Options m_options;
    SetUp m_setUp { SetUp::NotStarted };
    std::optional<Error> m_setUpError;
    std::optional<Request> m_waiting; // asked for while GStreamer is being set up
    glib::GObjectPtr<GstElement> m_pipeline;
    unsigned m_busWatch { 0 };
    Finished m_finished; // of the sound playing
    // GStreamer now and then never prerolls a file it plays at once when
    // asked again (about one AIFF start in 60 here): a start that has not
    // prerolled in time is made again, a few times, then fails.
    std::filesystem::path m_playing;
    unsigned m_stallTimer { 0 };
    int m_starts { 0 };
    CALVENTO_SEQUENCE_CHECKER(m_mainSequence);
};

} // namespace calvento::gstreamer
