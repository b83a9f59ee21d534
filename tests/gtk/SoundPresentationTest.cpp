/*
 * Shows one notification per table row through a DesktopNotificationPresenter whose sound player
 * only records what it is asked to play, then compares that record with the row. The event bus,
 * application, overlay, player and presenter are new for each row, so nothing carries over; the
 * bundle folder on disk is shared. A failed playback travels back through the player's completion,
 * which is expected to lead to a report line and a second request for the default sound.
 */
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/EventBus.h"
#include "ports/gtk/DesktopNotificationPresenter.h"
#include "ports/gtk/MainQueue.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

namespace calvento::gtk {
namespace {

namespace fs = std::filesystem;
namespace Option = platform::PresentationOption;

// Records what the presenter asks for, as "file <path in the bundle>" or
// "default". The file named `undecodable` fails as a decoder would.
class RecordingPlayer final : public platform::SoundPlayer {
public:
    explicit RecordingPlayer(fs::path root) : m_root(std::move(root)) { }

    // The completion is called for a failure alone, and from inside this call, so the presenter
    // has to cope with an error before playFile returns. For other files it is dropped uncalled.
    void playFile(const fs::path& file, Finished finished) override
    {
        played.push_back("file " + file.lexically_relative(m_root).string());
        if (file.filename() == undecodable)
            finished(Error { "test", 0, "no decoder" });
    }
    void playDefault(Finished) override { played.push_back("default"); }

    std::vector<std::string> played;
    std::string undecodable = "song.caf";

private:
    fs::path m_root;
};

TEST(SoundPresentation, WhichSoundPlaysForWhichOptions)
{
    if (!gtk_init_check())
        GTEST_SKIP() << "no display: the presenter shows its banners in a GTK window, so this needs one (run under xvfb-run)";

    auto folder = fs::temp_directory_path() / ("calvento-sound-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "bundle/public");
    // The contents are never decoded here; what counts is which files exist. "outside.wav" is
    // really there, so the row that names it tests its place outside the bundle, not its absence.
    for (auto name : { "bundle/public/ping.wav", "bundle/public/song.caf", "outside.wav" })
        std::ofstream(folder / name) << "RIFF";
    auto bundle = platform::Bundle::open(folder / "bundle", {});
    ASSERT_TRUE(bundle.ok());
    // lexically_relative compares path text without looking at the disk, so the root has symbolic
    // links resolved before recorded paths are cut down to "public/ping.wav".
    auto root = fs::canonical(folder / "bundle");

    struct Case {
        const char* name;
        uint32_t options;
        std::optional<std::string> sound;
        std::vector<std::string> played;
        bool active = true;
    } cases[] = {
        { "sound alone plays the bundle's file", Option::Sound, "public/ping.wav", { "file public/ping.wav" } },
        { "sound with the banner", Option::Sound | Option::Banner, "public/ping.wav", { "file public/ping.wav" } },
        { "sound with the badge", Option::Sound | Option::Badge, "public/ping.wav", { "file public/ping.wav" } },
        { "sound with the list: the desktop's list sounds it", Option::Sound | Option::List, "public/ping.wav", {} },
        { "the default set goes to the list", Option::All, "public/ping.wav", {} },
        { "banner without sound", Option::Banner, "public/ping.wav", {} },
        { "a notification without a sound", Option::Sound, std::nullopt, {} },
        { "a name without a file: the default sound", Option::Sound, "alarm", { "default" } },
        { "a missing file: the default sound", Option::Sound, "public/gone.wav", { "default" } },
        { "a name leading out of the bundle: the default sound", Option::Sound, "../outside.wav", { "default" } },
        { "a file that cannot be decoded, then the default sound", Option::Sound, "public/song.caf",
            { "file public/song.caf", "default" } },
        { "in the background the desktop's list sounds it", Option::Sound, "public/ping.wav", {}, false },
    };
    for (auto& c : cases) {
        platform::EventBus events;
        platform::Application application(events);
        if (c.active)
            application.didBecomeActive();
        // A new widget starts with a floating reference. Sinking it makes the test an owner, so
        // the overlay lives until the unref at the end of the row.
        auto* overlay = GTK_OVERLAY(g_object_ref_sink(gtk_overlay_new()));
        auto player = std::make_shared<RecordingPlayer>(root);
        std::vector<std::string> reported;
        DesktopNotificationPresenter::Dependencies deps;
        deps.mainQueue = std::make_shared<MainQueue>();
        deps.application = &application;
        deps.bundle = *bundle;
        deps.window = [] { return static_cast<GtkWindow*>(nullptr); };
        deps.overlay = [overlay] { return overlay; };
        deps.report = [&](const std::string& line) { reported.push_back(line); };
        deps.soundPlayer = player;
        auto presenter = DesktopNotificationPresenter::create(std::move(deps));

        platform::DeliveredNotification notification;
        notification.request.identifier = "1";
        notification.request.content.title = "Title";
        if (c.sound)
            notification.request.content.sound = platform::NotificationSound { *c.sound };
        // No main loop runs between this call and the checks, so the sound must be asked for
        // within show() itself.
        presenter->show(notification, c.options);

        EXPECT_EQ(player->played, c.played) << c.name;
        bool undecodable = c.sound && c.sound->ends_with(".caf");
        EXPECT_EQ(std::count(reported.begin(), reported.end(),
                      "cannot play the notification sound public/song.caf: no decoder"),
            undecodable ? 1 : 0)
            << c.name;
        // The presenter goes first: its dependencies hold a raw overlay pointer and refer to
        // locals of this row.
        presenter.reset();
        g_object_unref(overlay);
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace calvento::gtk
