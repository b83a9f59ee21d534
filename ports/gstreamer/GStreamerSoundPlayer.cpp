/*
 * Plays one sound at a time through a single playbin driven from the main thread. playFile leads
 * to start and play once the pipeline stands; until then the newest request waits in m_waiting,
 * where setUpDone picks it up. A running sound ends through finish, called from busMessage on its
 * end or error, or from stalled when its starts are used up. A newer sound drops the callback of
 * the one it cuts off without calling it. Answers known without playing go through the main queue
 * by answerLater instead of being called in place.
 */
#include "ports/gstreamer/GStreamerSoundPlayer.h"

#include <gst/gst.h>

#include <thread>

namespace calvento::gstreamer {

namespace fs = std::filesystem;
using glib::GCharPtr;
using glib::GErrorPtr;

namespace {

Error errorOf(const GError* error) { return Error { g_quark_to_string(error->domain), error->code, error->message }; }

Error gstreamerError(std::string description) { return Error { "gstreamer", 0, std::move(description) }; }

// A short sound prerolls in milliseconds; this is for a start that never does.
constexpr unsigned kPrerollSeconds = 5;
// The first start counts too: at 5 seconds each, a file that never prerolls fails after about 3 x
// 5 = 15 seconds.
constexpr int kStarts = 3;

} // namespace

std::shared_ptr<GStreamerSoundPlayer> GStreamerSoundPlayer::create(NonNull<platform::TaskQueue> mainQueue, Options options)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr has to own the
    // player because playFile relies on weak_from_this().
    return std::shared_ptr<GStreamerSoundPlayer>(new GStreamerSoundPlayer(std::move(mainQueue), std::move(options)));
}

GStreamerSoundPlayer::GStreamerSoundPlayer(NonNull<platform::TaskQueue> mainQueue, Options options)
    : m_mainQueue(std::move(mainQueue))
    , m_options(std::move(options))
{
}

GStreamerSoundPlayer::~GStreamerSoundPlayer()
{
    // The bus watch and the timer both carry a bare pointer to this object, so they must be gone
    // before it is.
    if (m_busWatch)
        g_source_remove(m_busWatch);
    if (m_stallTimer)
        g_source_remove(m_stallTimer);
    // GStreamer wants an element in the NULL state before its last reference is dropped.
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

void GStreamerSoundPlayer::playFile(const fs::path& file, Finished finished)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    Request request { file, std::move(finished) };
    switch (m_setUp) {
    case SetUp::Ready:
        start(std::move(request));
        return;
    case SetUp::Failed:
        stop();
        // The failure is kept and set-up is not tried again: later files get this same error.
        answerLater(std::move(request.finished), *m_setUpError);
        return;
    case SetUp::Running:
        m_waiting = std::move(request); // cuts off the one waiting before it
        return;
    case SetUp::NotStarted:
        break;
    }
    m_waiting = std::move(request);
    m_setUp = SetUp::Running;
    // The thread touches no member. It holds the queue itself and the player only weakly, so a
    // player destroyed meanwhile makes lock() return null and the outcome is dropped.
    std::thread([weak = weak_from_this(), main = m_mainQueue.shared()] {
        GErrorPtr error;
        Result<void> outcome;
        if (!gst_init_check(nullptr, nullptr, error.out()))
            outcome = errorOf(error.get());
        main->post([weak, outcome = std::move(outcome)]() mutable {
            if (auto self = weak.lock())
                self->setUpDone(std::move(outcome));
        });
    }).detach();
}

void GStreamerSoundPlayer::playDefault(Finished finished)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto theme = m_options.soundTheme;
    if (theme.empty() && m_options.desktopSoundTheme)
        theme = m_options.desktopSoundTheme();
    if (auto file = themeSound(theme, kMessageSoundEvent)) {
        playFile(*file, std::move(finished));
        return;
    }
    // No theme has the sound: the desktop's bell, where there is a desktop.
    stop();
    // A file still waiting for set-up would otherwise sound after the bell.
    m_waiting.reset();
    if (!m_options.bell || !m_options.bell()) {
        answerLater(std::move(finished), gstreamerError(std::string("no sound theme holds ") + kMessageSoundEvent));
        return;
    }
    answerLater(std::move(finished), {});
}

std::optional<fs::path> GStreamerSoundPlayer::themeSound(std::string_view theme, std::string_view event,
    const std::vector<fs::path>& dataFolders)
{
    std::vector<std::string> themes;
    if (!theme.empty())
        themes.emplace_back(theme);
    if (theme != "freedesktop")
        themes.emplace_back("freedesktop");
    // The theme outranks the folder, and the folder the extension. With theme "chime" and folders
    // A and B, the three extensions are tried in A's chime, then B's chime, and only then in A's
    // and B's freedesktop.
    for (auto& name : themes)
        for (auto& folder : dataFolders)
            for (auto extension : { ".oga", ".ogg", ".wav" }) {
                auto file = folder / "sounds" / name / "stereo" / (std::string(event) + extension);
                std::error_code ec;
                // The error_code form does not throw, so a folder that cannot be read counts as
                // one without the sound.
                if (fs::is_regular_file(file, ec))
                    return file;
            }
    return std::nullopt;
}

std::optional<fs::path> GStreamerSoundPlayer::themeSound(std::string_view theme, std::string_view event)
{
    std::vector<fs::path> folders { g_get_user_data_dir() };
    for (auto* const* folder = g_get_system_data_dirs(); *folder; ++folder)
        folders.emplace_back(*folder);
    return themeSound(theme, event, folders);
}

void GStreamerSoundPlayer::setUpDone(Result<void> outcome)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    if (outcome)
        outcome = makePipeline();
    auto waiting = std::exchange(m_waiting, std::nullopt);
    if (!outcome) {
        m_setUp = SetUp::Failed;
        m_setUpError = outcome.error();
        if (waiting)
            answerLater(std::move(waiting->finished), *m_setUpError);
        return;
    }
    m_setUp = SetUp::Ready;
    if (waiting)
        start(std::move(*waiting));
}

Result<void> GStreamerSoundPlayer::makePipeline()
{
    auto* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin)
        return gstreamerError("GStreamer has no playbin element (its base plugins are missing)");
    // A new element carries a floating reference; sinking turns it into an owned one, which adopt
    // takes over.
    m_pipeline = glib::GObjectPtr<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(playbin)));
    // Sound only: no video or subtitle branches for a file that has them.
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", "audio+soft-volume");
    if (!m_options.audioSink.empty()) {
        auto* sink = gst_element_factory_make(m_options.audioSink.c_str(), nullptr);
        if (!sink)
            return gstreamerError("GStreamer has no element " + m_options.audioSink);
        g_object_set(playbin, "audio-sink", sink, nullptr);
    }
    auto* bus = gst_element_get_bus(playbin);
    // The watch keeps its own reference to the bus, so the one taken here can be released. It is
    // added once and serves all later sounds.
    m_busWatch = gst_bus_add_watch(bus, &GStreamerSoundPlayer::busMessage, this);
    gst_object_unref(bus);
    return {};
}

void GStreamerSoundPlayer::start(Request request)
{
    // Has to come before the new request is stored, since stop() clears m_finished; it also brings
    // playbin to NULL, where a new uri takes effect at the next start.
    stop();
    GErrorPtr error;
    GCharPtr uri(g_filename_to_uri(fs::absolute(request.file).c_str(), nullptr, error.out()));
    if (!uri) {
        answerLater(std::move(request.finished), errorOf(error.get()));
        return;
    }
    g_object_set(m_pipeline.get(), "uri", uri.get(), nullptr);
    m_finished = std::move(request.finished);
    m_playing = request.file;
    m_starts = 0;
    play();
}

void GStreamerSoundPlayer::play()
{
    ++m_starts;
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        // The bus tells how it ends.
        m_stallTimer = g_timeout_add_seconds(kPrerollSeconds, +[](gpointer data) -> gboolean {
            auto* self = static_cast<GStreamerSoundPlayer*>(data);
            // Cleared before stalled(), which may store the id of a fresh timer through play();
            // clearing it afterwards would lose that id.
            self->m_stallTimer = 0;
            self->stalled();
            return G_SOURCE_REMOVE;
        }, this);
        return;
    }
    // Refused at once (a file that cannot be opened): the error is on the bus already.
    auto outcome = Result<void>(gstreamerError("cannot play " + m_playing.string()));
    auto* bus = gst_element_get_bus(m_pipeline.get());
    // Popped here by hand, because the stop() below flushes the bus and the watch would never
    // deliver the message.
    if (auto* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GErrorPtr error;
        gst_message_parse_error(message, error.out(), nullptr);
        outcome = errorOf(error.get());
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // Taken out first, because stop() clears m_finished.
    auto finished = std::move(m_finished);
    stop();
    answerLater(std::move(finished), std::move(outcome));
}

void GStreamerSoundPlayer::stalled()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    if (m_starts >= kStarts) {
        finish(gstreamerError(m_playing.string() + " did not start playing"));
        return;
    }
    // Unlike stop(), this leaves m_finished and m_playing alone, so the repeated start still
    // answers the same request.
    rewind();
    play();
}

void GStreamerSoundPlayer::stop()
{
    if (m_stallTimer) {
        g_source_remove(m_stallTimer);
        m_stallTimer = 0;
    }
    m_finished = nullptr;
    if (m_pipeline)
        rewind();
}

void GStreamerSoundPlayer::rewind()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    // What the stopped sound left on the bus must not end the next one.
    auto* bus = gst_element_get_bus(m_pipeline.get());
    // Flushing drops the queued messages and refuses new ones, so it is switched off again at once
    // for the next sound.
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    gst_object_unref(bus);
}

void GStreamerSoundPlayer::finish(Result<void> outcome)
{
    // The callback runs last, with the player already stopped, so it can ask for another sound
    // without that one being cut off here.
    auto finished = std::move(m_finished);
    stop(); // back to no stream until the next sound
    if (finished)
        finished(std::move(outcome));
}

void GStreamerSoundPlayer::answerLater(Finished finished, Result<void> outcome)
{
    if (finished)
        m_mainQueue->post([finished = std::move(finished), outcome = std::move(outcome)]() mutable { finished(std::move(outcome)); });
}

int GStreamerSoundPlayer::busMessage(GstBus*, GstMessage* message, void* data)
{
    auto* self = static_cast<GStreamerSoundPlayer*>(data);
    CALVENTO_CHECK_SEQUENCE(self->m_mainSequence);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // The pipeline's own ASYNC_DONE means it has prerolled. The timer must go then, or a sound
        // longer than 5 seconds would be started over.
        if (self->m_stallTimer && GST_MESSAGE_SRC(message) == GST_OBJECT(self->m_pipeline.get())) {
            g_source_remove(self->m_stallTimer);
            self->m_stallTimer = 0;
        }
        break;
    case GST_MESSAGE_EOS:
        self->finish({});
        break;
    case GST_MESSAGE_ERROR: {
        GErrorPtr error;
        gst_message_parse_error(message, error.out(), nullptr);
        self->finish(errorOf(error.get()));
        break;
    }
    default:
        break;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace calvento::gstreamer
