#include "ports/gstreamer/GStreamerSoundPlayer.h"
#include "ports/gtk/DesktopSound.h"
#include "ports/gtk/MainQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <unistd.h>

// Under LeakSanitizer: GLib allocates its first block of quarks in its
// library constructor and drops it on purpose once the quark table outgrows
// it (GStreamer registers thousands of quarks), so what a library allocates
// while it loads is not reported. GLib has no frame pointers: allocations
// are unwound the slow way, or the stack would end inside g_malloc. Other
// builds never call these.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace calvento::gtk {
namespace {

using gstreamer::GStreamerSoundPlayer;
using gstreamer::kMessageSoundEvent;

namespace fs = std::filesystem;

// A tenth of a second of a 440 Hz tone at 8 kHz, mono.
std::vector<int16_t> tone()
{
    std::vector<int16_t> samples(800);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    return samples;
}

void putLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

void putBE(std::string& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
}

uint8_t muLaw(int16_t sample)
{
    int value = sample;
    int sign = value < 0 ? 0x80 : 0;
    value = std::min(std::abs(value), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; !(value & mask) && exponent > 0; mask >>= 1)
        --exponent;
    return uint8_t(~(sign | (exponent << 4) | ((value >> (exponent + 3)) & 0x0f)));
}

enum class Format { WavPcm, WavMuLaw, Aiff };

std::string soundFile(Format format)
{
    auto samples = tone();
    std::string data, out;
    if (format == Format::Aiff) {
        for (auto s : samples)
            putBE(data, uint16_t(s), 2);
        std::string comm;
        putBE(comm, 1, 2);                       // channels
        putBE(comm, uint32_t(samples.size()), 4); // frames
        putBE(comm, 16, 2);                      // bits
        putBE(comm, 16383 + 12, 2);              // 8000 as an 80-bit float: 2^12 * 1.953125
        putBE(comm, 0xfa000000, 4);
        putBE(comm, 0, 4);
        std::string body = "AIFFCOMM";
        putBE(body, uint32_t(comm.size()), 4);
        body += comm + "SSND";
        putBE(body, uint32_t(data.size() + 8), 4);
        putBE(body, 0, 4);
        putBE(body, 0, 4);
        body += data;
        out = "FORM";
        putBE(out, uint32_t(body.size()), 4);
        return out + body;
    }
    bool pcm = format == Format::WavPcm;
    for (auto s : samples)
        pcm ? putLE(data, uint16_t(s), 2) : putLE(data, muLaw(s), 1);
    int bytesPerSample = pcm ? 2 : 1;
    out = "RIFF";
    putLE(out, uint32_t(36 + data.size()), 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, pcm ? 1 : 7, 2); // PCM or mu-law
    putLE(out, 1, 2);
    putLE(out, 8000, 4);
    putLE(out, 8000 * bytesPerSample, 4);
    putLE(out, bytesPerSample, 2);
    putLE(out, 8 * bytesPerSample, 2);
    out += "data";
    putLE(out, uint32_t(data.size()), 4);
    return out + data;
}

// Runs the main loop until `done` holds or a minute has passed (a hang
// fails the test instead of stalling the run).
bool runUntil(const std::function<bool()>& done)
{
    bool expired = false;
    auto timer = g_timeout_add_seconds(60, +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

class GStreamerSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("calvento-player-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }

    // Plays and waits for the end; the outcome, or nothing when it never came.
    std::optional<Result<void>> play(platform::SoundPlayer& player, const std::optional<fs::path>& file)
    {
        std::optional<Result<void>> outcome;
        auto finished = [&](Result<void> r) { outcome = std::move(r); };
        file ? player.playFile(*file, finished) : player.playDefault(finished);
        runUntil([&] { return outcome.has_value(); });
        return outcome;
    }

    std::shared_ptr<MainQueue> mainQueue = std::make_shared<MainQueue>();
    fs::path folder;
};

// Decoded to its end into a sink that needs no audio device.
TEST_F(GStreamerSoundPlayerTest, PlaysTheFormatsAnAppShipsToTheirEnd)
{
    auto player = GStreamerSoundPlayer::create(mainQueue, { "fakesink", "freedesktop" });
    struct Case {
        const char* name;
        std::optional<fs::path> file;
        bool plays;
    } cases[] = {
        { "WAV, 16-bit PCM", write("tone.wav", soundFile(Format::WavPcm)), true },
        { "WAV, mu-law", write("tone-ulaw.wav", soundFile(Format::WavMuLaw)), true },
        { "AIFF", write("tone.aiff", soundFile(Format::Aiff)), true },
        { "the same file again: the pipeline is reused", folder / "tone.wav", true },
        { "not a sound", write("text.wav", "not a sound at all, only words"), false },
        { "a missing file", folder / "gone.wav", false },
        { "a WAV after failures", folder / "tone.wav", true },
    };
    for (auto& c : cases) {
        auto outcome = play(*player, c.file);
        ASSERT_TRUE(outcome) << c.name << ": never finished";
        EXPECT_EQ(outcome->ok(), c.plays) << c.name << (outcome->ok() ? "" : ": " + outcome->error().description);
    }
}

TEST_F(GStreamerSoundPlayerTest, TheDefaultSoundIsTheThemesMessageSound)
{
    auto themeFile = GStreamerSoundPlayer::themeSound("freedesktop", kMessageSoundEvent);
    if (!themeFile)
        GTEST_SKIP() << "no freedesktop sound theme installed (sound-theme-freedesktop)";
    auto player = GStreamerSoundPlayer::create(mainQueue, { "fakesink", "freedesktop" });
    auto outcome = play(*player, std::nullopt);
    ASSERT_TRUE(outcome) << "never finished";
    EXPECT_TRUE(outcome->ok()) << outcome->error().description;
}

TEST_F(GStreamerSoundPlayerTest, ANewSoundCutsOffTheOneBefore)
{
    auto player = GStreamerSoundPlayer::create(mainQueue, { "fakesink", "freedesktop" });
    auto file = write("tone.wav", soundFile(Format::WavPcm));
    std::vector<std::string> finished;
    // The first is asked for while GStreamer is still being set up, the
    // second while it plays, the third after it.
    player->playFile(file, [&](Result<void> r) { finished.push_back(r ? "first" : "first failed"); });
    player->playFile(file, [&](Result<void> r) { finished.push_back(r ? "second" : "second failed"); });
    ASSERT_TRUE(runUntil([&] { return !finished.empty(); }));
    player->playFile(file, [&](Result<void> r) { finished.push_back(r ? "third" : "third failed"); });
    player->playFile(file, [&](Result<void> r) { finished.push_back(r ? "fourth" : "fourth failed"); });
    ASSERT_TRUE(runUntil([&] { return finished.size() >= 2; }));
    EXPECT_EQ(finished, (std::vector<std::string> { "second", "fourth" }));
}

// The desktop's real output, where the machine has one.
TEST_F(GStreamerSoundPlayerTest, PlaysOnTheDesktopsOutput)
{
    std::error_code ec;
    auto runtime = fs::path(g_get_user_runtime_dir());
    bool server = fs::exists(runtime / "pulse/native", ec) || fs::exists(runtime / "pipewire-0", ec) || g_getenv("PULSE_SERVER");
    bool device = false;
    for (auto& entry : fs::directory_iterator("/dev/snd", ec))
        device = device || (entry.path().filename().string().starts_with("pcm") && entry.path().string().ends_with("p"));
    if (!server && !device)
        GTEST_SKIP() << "no audio device and no sound server on this machine: nothing could be heard, so the desktop output is not tried";
    auto player = GStreamerSoundPlayer::create(mainQueue, desktopSoundOptions());
    auto outcome = play(*player, write("tone.wav", soundFile(Format::WavPcm)));
    ASSERT_TRUE(outcome) << "never finished";
    EXPECT_TRUE(outcome->ok()) << outcome->error().description;
}

TEST(SoundTheme, FindsTheEventInTheThemeOrInFreedesktop)
{
    auto folder = fs::temp_directory_path() / ("calvento-theme-" + std::to_string(getpid()));
    fs::remove_all(folder);
    auto put = [&](const std::string& relative) {
        fs::create_directories((folder / relative).parent_path());
        std::ofstream(folder / relative) << "x";
    };
    put("user/sounds/ocean/stereo/message-new-instant.wav");
    put("user/sounds/ocean/stereo/bell.oga");
    put("system/sounds/ocean/stereo/message-new-instant.oga");
    put("system/sounds/freedesktop/stereo/bell.oga");
    put("system/sounds/freedesktop/stereo/complete.oga");
    put("system/sounds/freedesktop/stereo/complete.ogg");
    std::vector<fs::path> folders { folder / "user", folder / "system" };
    struct Case {
        const char* theme;
        const char* event;
        std::optional<std::string> found;
    } cases[] = {
        { "ocean", "message-new-instant", "user/sounds/ocean/stereo/message-new-instant.wav" },
        { "ocean", "bell", "user/sounds/ocean/stereo/bell.oga" },
        { "ocean", "complete", "system/sounds/freedesktop/stereo/complete.oga" },
        { "", "bell", "system/sounds/freedesktop/stereo/bell.oga" },
        { "freedesktop", "message-new-instant", std::nullopt },
        { "desert", "suspend-error", std::nullopt },
    };
    for (auto& c : cases) {
        auto found = GStreamerSoundPlayer::themeSound(c.theme, c.event, folders);
        EXPECT_EQ(found ? std::optional(found->lexically_relative(folder).string()) : std::nullopt, c.found)
            << c.theme << " " << c.event;
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace calvento::gtk
