/*
 * Checks how the sound names, attachments and action types of a call are turned into the values
 * the platform's notification center receives. The sound lookup is mostly called directly on a
 * bundle folder filled by the test; the rest runs through the service, with "schedule" or
 * "registerActionTypes" called first and the center's pending requests or categories read back
 * afterwards. Service calls need start() first, and attachments need their files on disk before
 * they are scheduled. The two kinds of bad input end differently: one bad attachment rejects the
 * whole call, while an action type or action without an id is skipped with a log line.
 */
#include "DeliveryFixture.h"

#include "services/local-notifications/Attachments.h"
#include "services/local-notifications/Sounds.h"

using namespace calvento;
using namespace calvento::testing;
using namespace calvento::local_notifications;
using namespace std::chrono_literals;

namespace {

// The tests call start() themselves where they need it, since a direct lookup uses only the bundle
// folder.
struct SoundsTest : DeliveryFixture { };

// The name is split at the last dot of its last path component. The folders are then tried in
// turn, "www" before "public", and within a folder the exact name comes before the form base, two
// underscores, hash, extension. A match gives the path relative to the bundle; without one the
// name comes back as passed.
TEST_F(SoundsTest, ResolvesThroughTheSoundFoldersInOrder)
{
    struct Case {
        const char* what;
        std::vector<std::string> files; // under the bundle
        std::string sound;
        std::string expected;
    };
    // "a.b.wav" has the base "a.b" and the extension "wav", so "a.b__2.wav" matches. "aXb__1.wav"
    // and "ring__1.mmm3" would match only if the dot or the plus were read as a pattern. In
    // "dir.v2/alarm" the dot belongs to the folder, so the name has no extension and is not looked
    // up. The extension of a hashed file may differ in case, but an exact name may not.
    const Case cases[] = {
        { "exact name in public", { "public/alarm.wav" }, "alarm.wav", "public/alarm.wav" },
        { "hashed name, other case", { "public/alarm__8c1e2.WAV" }, "alarm.wav", "public/alarm__8c1e2.WAV" },
        { "folder order beats the exact name", { "www/alarm__1.wav", "public/alarm.wav" }, "alarm.wav", "www/alarm__1.wav" },
        { "exact name beats a hashed one in the same folder", { "public/alarm__1.wav", "public/alarm.wav" }, "alarm.wav", "public/alarm.wav" },
        { "exact name is case-sensitive", { "public/Alarm.wav" }, "alarm.wav", "alarm.wav" },
        { "no extension: no lookup", { "public/alarm", "public/alarm.wav" }, "alarm", "alarm" },
        { "trailing dot: no lookup", { "public/alarm." }, "alarm.", "alarm." },
        { "no match: as passed", { "public/bell.wav" }, "alarm.wav", "alarm.wav" },
        { "hash needs a character", { "public/alarm__.wav" }, "alarm.wav", "alarm.wav" },
        { "base taken literally", { "public/aXb__1.wav" }, "a.b.wav", "a.b.wav" },
        { "base with a dot", { "public/a.b__2.wav" }, "a.b.wav", "public/a.b__2.wav" },
        { "extension taken literally", { "public/ring__1.mmm3" }, "ring.m+3", "ring.m+3" },
        { "line break is no hash", { "public/alarm__\n.wav" }, "alarm.wav", "alarm.wav" },
        { "last path component decides", { "public/x.y" }, "dir.v2/alarm", "dir.v2/alarm" },
    };
    for (auto& c : cases) {
        // Each case gets an empty bundle. A file left from an earlier case, such as
        // "public/alarm.wav", would turn the cases that expect no match into matches.
        fs::remove_all(root / "bundle");
        fs::create_directories(root / "bundle");
        for (auto& f : c.files)
            writeFile(fs::path("bundle") / f);
        auto sound = resolveNotificationSound(bundle.get(), c.sound);
        EXPECT_EQ(sound.name, c.expected) << c.what;
    }
}

TEST_F(SoundsTest, ScheduledContentCarriesTheResolvedSound)
{
    writeFile("bundle/public/alarm__3fa9c.wav");
    start();
    auto at = Date { harness.clock->now().time + 1h };
    // All three notes are accepted: an unusable sound leaves the note silent instead of failing
    // the call.
    schedule({ note(1, { { "sound", "alarm.wav" }, { "schedule", Object { { "at", at } } } }),
        note(2, { { "sound", "" }, { "schedule", Object { { "at", at } } } }),
        note(3, { { "sound", 7 }, { "schedule", Object { { "at", at } } } }) });
    auto list = pending();
    ASSERT_EQ(list.size(), 3u);
    // Stops the test before the next line reads an optional that may be empty.
    ASSERT_TRUE(list[0].content.sound);
    EXPECT_EQ(list[0].content.sound->name, "public/alarm__3fa9c.wav");
    EXPECT_FALSE(list[1].content.sound) << "an empty name sets no sound";
    EXPECT_FALSE(list[2].content.sound) << "a non-string sets no sound";
}

TEST_F(SoundsTest, WithoutBundleTheNameIsPassedOn)
{
    // With no bundle there are no folders to search, so the lookup must cope with null and return
    // the name unchanged.
    EXPECT_EQ(resolveNotificationSound(nullptr, "alarm.wav").name, "alarm.wav");
}

// scheduleWith() hands back the call's record without judging it, because some tests expect
// success and others a rejection.
struct AttachmentsTest : DeliveryFixture {
    // Schedules one notification with these attachments, one hour ahead.
    std::shared_ptr<CallRecord> scheduleWith(Array attachments)
    {
        // The hour's delay keeps an accepted note in the pending list, where the tests read its
        // attachments.
        auto at = Date { harness.clock->now().time + 1h };
        return run("schedule",
            Object { { "notifications", Array { note(9, { { "attachments", std::move(attachments) }, { "schedule", Object { { "at", at } } } }) } } });
    }
};

TEST_F(AttachmentsTest, MapsWebAndContainerUrlsToLocalFiles)
{
    auto image = writeFile("bundle/public/img/cat.png");
    auto video = writeFile("container/Documents/clip.mp4");
    start();
    auto rec = scheduleWith({
        Object { { "id", "a" }, { "url", "app://localhost/img/cat.png" } },
        Object { { "id", "b" }, { "url", "file://" + video.string() },
            { "options", Object { { "iosUNNotificationAttachmentOptionsThumbnailHiddenKey", "1" },
                             { "iosUNNotificationAttachmentOptionsThumbnailTimeKey", 3 },
                             { "iosUNNotificationAttachmentOptionsTypeHintKey", "public.mpeg-4" },
                             { "unknownKey", "x" } } } },
        Object { { "id", "c" }, { "url", "app://files/Documents/clip.mp4" } },
    });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    auto list = pending();
    ASSERT_EQ(list.size(), 1u);
    auto& attachments = list[0].content.attachments;
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0].identifier, "a");
    // The service passes on the canonical path, with symbolic links resolved. Comparing with the
    // path as written would fail wherever the test root lies behind a link.
    EXPECT_EQ(attachments[0].fileUrl, "file://" + fs::canonical(image).string());
    EXPECT_TRUE(attachments[0].options.empty());
    EXPECT_EQ(attachments[1].fileUrl, "file://" + fs::canonical(video).string());
    using Options = std::vector<std::pair<std::string, std::string>>;
    // The names lose their "ios" prefix. The type hint comes first although the call gives it
    // last, and the comparison depends on that order. The time key, given here as a number, and
    // the unknown key do not reach the platform.
    EXPECT_EQ(attachments[1].options, (Options { { "UNNotificationAttachmentOptionsTypeHintKey", "public.mpeg-4" },
                                          { "UNNotificationAttachmentOptionsThumbnailHiddenKey", "1" } }));
    // The container URL and the file URL name the same clip, so both must end at the same path.
    EXPECT_EQ(attachments[2].fileUrl, attachments[1].fileUrl);
}

TEST_F(AttachmentsTest, FailuresFailTheContentWithTheirLogLine)
{
    writeFile("bundle/public/notes.txt");
    // This file really exists, so the cases that point to it fail because of where it lies and not
    // because it is missing.
    writeFile("outside/cat.png");
    writeFile("bundle/public/ok.png");
    start();
    auto outside = "file://" + (root / "outside/cat.png").string();
    struct Case {
        const char* what;
        Value attachment;
        std::string logLine;
        std::string cause; // the underlying error's message
    };
    // There are three kinds of failure. An entry without a usable id or url gives an empty log
    // line and an empty cause. A URL that leads to no permitted file gives the same sentence, with
    // the URL as passed, in both places. A file the platform refuses gives an empty log line, but
    // the platform's own message as the cause. In the escape case, two steps up from
    // "bundle/public" lead to the test root, and from there to the existing "outside/cat.png".
    const Case cases[] = {
        { "no url", Object { { "id", "a" } }, "", "" },
        { "url not a string", Object { { "id", "a" }, { "url", 5 } }, "", "" },
        { "no id", Object { { "url", "app://localhost/ok.png" } }, "", "" },
        { "empty object", Object {}, "", "" },
        { "not an object", Value("app://localhost/ok.png"), "", "" },
        { "missing file", Object { { "id", "a" }, { "url", "app://localhost/none.png" } },
            "Unable to find file app://localhost/none.png for attachment", "Unable to find file app://localhost/none.png for attachment" },
        { "file outside the container", Object { { "id", "a" }, { "url", outside } },
            "Unable to find file " + outside + " for attachment", "Unable to find file " + outside + " for attachment" },
        { "escape from the web root", Object { { "id", "a" }, { "url", "app://localhost/../../outside/cat.png" } },
            "Unable to find file app://localhost/../../outside/cat.png for attachment",
            "Unable to find file app://localhost/../../outside/cat.png for attachment" },
        { "other scheme", Object { { "id", "a" }, { "url", "https://example.invalid/cat.png" } },
            "Unable to find file https://example.invalid/cat.png for attachment",
            "Unable to find file https://example.invalid/cat.png for attachment" },
        { "not a URL", Object { { "id", "a" }, { "url", "not a url" } }, "Unable to find file not a url for attachment",
            "Unable to find file not a url for attachment" },
        { "platform refuses the file type", Object { { "id", "a" }, { "url", "app://localhost/notes.txt" } }, "",
            "Unrecognized attachment file type: " + fs::canonical(root / "bundle/public/notes.txt").string() },
    };
    for (auto& c : cases) {
        // The log collects lines across calls, and the check below compares all of it.
        harness.logLines.clear();
        // A good attachment first: it is dropped with the content.
        auto rec = scheduleWith({ Object { { "id", "ok" }, { "url", "app://localhost/ok.png" } }, c.attachment });
        ASSERT_TRUE(rec->last().isRejection()) << c.what;
        EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0003") << c.what;
        EXPECT_EQ(rec->last().message(), "Unable to build the notification content.") << c.what;
        // The outer code and message are the same for all the failures, so only the cause tells
        // them apart.
        auto* cause = rec->last().error->getObject("cause");
        ASSERT_TRUE(cause) << c.what;
        EXPECT_EQ(cause->getString("message", "?"), c.cause) << c.what;
        // Exactly one line is expected per failure, even where its text is empty.
        EXPECT_EQ(harness.logLines, std::vector<std::string> { c.logLine }) << c.what;
        EXPECT_TRUE(pending().empty()) << c.what;
    }
}

// The ".bin" file is accepted because the hint names its type. Without a hint the platform goes by
// the file itself, as with the ".txt" file refused above.
TEST_F(AttachmentsTest, TypeHintLetsThePlatformTakeAnyFile)
{
    writeFile("bundle/public/movie.bin");
    start();
    auto rec = scheduleWith({ Object { { "id", "a" }, { "url", "app://localhost/movie.bin" },
        { "options", Object { { "iosUNNotificationAttachmentOptionsTypeHintKey", "public.mpeg-4" } } } } });
    EXPECT_FALSE(rec->last().isRejection()) << rec->last().message();
}

struct ActionTypesTest : DeliveryFixture {
    void SetUp() override { start(); }

    // Returns everything the center holds after the call: the general category first, then one
    // category for each accepted type in the order passed. A valid list replaces the types
    // registered earlier instead of adding to them.
    std::vector<platform::NotificationCategory> registerTypes(Value types)
    {
        auto rec = run("registerActionTypes", Object { { "types", std::move(types) } });
        EXPECT_FALSE(rec->last().isRejection()) << rec->last().message();
        EXPECT_FALSE(rec->last().hasResult) << "resolves without data";
        return categories();
    }
};

// The category that is present whatever types are registered. It is compared as a whole, so the
// fields not set here must keep their defaults in the service's version too.
platform::NotificationCategory general()
{
    platform::NotificationCategory c;
    c.identifier = "GENERAL";
    c.options = platform::CategoryOption::CustomDismissAction;
    return c;
}

TEST_F(ActionTypesTest, EmptyTypesLeaveOnlyGeneral)
{
    // Registers a type first, so that the empty list has something to remove: two categories
    // before, one after.
    registerTypes(Array { Object { { "id", "old" } } });
    EXPECT_EQ(categories().size(), 2u);
    auto list = registerTypes(Array {});
    EXPECT_EQ(list, std::vector { general() });
}

TEST_F(ActionTypesTest, CategoryOptionsFirstTrueWins)
{
    using namespace platform::CategoryOption;
    struct Case {
        Object keys;
        uint32_t options;
    };
    // A category gets a single option, never a combination: custom dismiss is tried first, then
    // CarPlay, then the title and last the subtitle. The fourth case passes the subtitle key
    // before the title key and still gets the title, so the order of the keys plays no part. Only
    // a real boolean counts; the string "true" and the number 1 in the last case give 0.
    const Case cases[] = {
        { {}, 0 },
        { { { "iosCustomDismissAction", true }, { "iosAllowInCarPlay", true } }, CustomDismissAction },
        { { { "iosCustomDismissAction", false }, { "iosAllowInCarPlay", true }, { "iosHiddenPreviewsShowTitle", true } }, AllowInCarPlay },
        { { { "iosHiddenPreviewsShowSubtitle", true }, { "iosHiddenPreviewsShowTitle", true } }, HiddenPreviewsShowTitle },
        { { { "iosHiddenPreviewsShowSubtitle", true } }, HiddenPreviewsShowSubtitle },
        { { { "iosCustomDismissAction", "true" }, { "iosAllowInCarPlay", 1 } }, 0 },
    };
    Array types;
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto type = cases[i].keys;
        // The ids "t0", "t1" and so on are added here; without one a type would be skipped and the
        // positions below would shift.
        type.set("id", "t" + std::to_string(i));
        types.push_back(type);
    }
    auto list = registerTypes(types);
    // Guards the indexing below, where case i sits at i + 1 because the general category takes the
    // first place.
    ASSERT_EQ(list.size(), std::size(cases) + 1);
    EXPECT_EQ(list[0], general());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(list[i + 1].identifier, "t" + std::to_string(i));
        EXPECT_EQ(list[i + 1].options, cases[i].options) << "case " << i;
        EXPECT_TRUE(list[i + 1].intentIdentifiers.empty());
    }
}

TEST_F(ActionTypesTest, ActionsWithOptionsAndTextInput)
{
    using namespace platform::ActionOption;
    // Actions also get one option at most: foreground beats destructive, and destructive beats
    // authentication. So "open", with the first two set, is only Foreground, and "delete", with
    // the last two, is only Destructive. A missing title becomes an empty string.
    auto list = registerTypes(Array { Object { { "id", "chat" }, { "iosHiddenPreviewsBodyPlaceholder", "hidden" },
        { "actions", Array {
            Object { { "id", "open" }, { "title", "Open" }, { "foreground", true }, { "destructive", true } },
            Object { { "id", "delete" }, { "destructive", true }, { "requiresAuthentication", true } },
            Object { { "id", "lock" }, { "requiresAuthentication", true } },
            Object { { "id", "reply" }, { "title", "Reply" }, { "input", true }, { "inputButtonTitle", "Send" }, { "inputPlaceholder", "Say" } },
            Object { { "id", "quick" }, { "input", true }, { "inputPlaceholder", "ignored" } },
            Object { { "id", "typed" }, { "input", true }, { "inputButtonTitle", "Go" } },
            Object { { "id", "plain" }, { "input", "yes" }, { "inputButtonTitle", "Go" } },
        } } } });
    ASSERT_EQ(list.size(), 2u);
    auto& chat = list[1];
    EXPECT_EQ(chat.hiddenPreviewsBodyPlaceholder, "hidden");
    ASSERT_EQ(chat.actions.size(), 7u);
    // The defaults describe a plain action, so the expectations below name only what differs. An
    // absent button title is a null optional, which is not the same as an empty one.
    auto action = [](std::string id, std::string title, uint32_t options, platform::ActionKind kind = platform::ActionKind::Plain,
                      std::optional<std::string> button = std::nullopt, std::string placeholder = "") {
        return platform::NotificationAction { std::move(id), std::move(title), options, kind, std::move(button), std::move(placeholder) };
    };
    using platform::ActionKind;
    EXPECT_EQ(chat.actions[0], action("open", "Open", Foreground));
    EXPECT_EQ(chat.actions[1], action("delete", "", Destructive));
    EXPECT_EQ(chat.actions[2], action("lock", "", AuthenticationRequired));
    EXPECT_EQ(chat.actions[3], action("reply", "Reply", 0, ActionKind::TextInput, "Send", "Say"));
    EXPECT_EQ(chat.actions[4], action("quick", "", 0, ActionKind::TextInput)) << "no button title: default input, no placeholder";
    EXPECT_EQ(chat.actions[5], action("typed", "", 0, ActionKind::TextInput, "Go", ""));
    // "input" must be the boolean true. The string "yes" leaves the action plain, and its button
    // title is ignored.
    EXPECT_EQ(chat.actions[6], action("plain", "", 0));
}

TEST_F(ActionTypesTest, EntriesWithoutIdAreSkippedWithALogLine)
{
    // Drops what was logged while the service started, since the whole log is compared at the end.
    harness.logLines.clear();
    // A number as id counts as no id. The second type is dropped along with its actions, so its
    // valid action "x" appears nowhere. Within the third type only the faulty actions are skipped,
    // and the plain number 3 is treated like an object without an id.
    auto list = registerTypes(Array {
        Object {},
        Object { { "id", 4 }, { "actions", Array { Object { { "id", "x" } } } } },
        Object { { "id", "t" }, { "actions", Array { Object { { "id", "one" } }, Object { { "title", "no id" } }, Value(3), Object { { "id", "three" } } } } },
    });
    ASSERT_EQ(list.size(), 2u);
    ASSERT_EQ(list[1].actions.size(), 2u);
    EXPECT_EQ(list[1].actions[0].identifier, "one");
    EXPECT_EQ(list[1].actions[1].identifier, "three");
    const std::string type = "\u26A1\uFE0F LocalNotifications - Action type must have an id field";
    const std::string action = "\u26A1\uFE0F LocalNotifications - Action must have an id field";
    // One line per skipped entry, in the order of the list: two types, then the two actions of the
    // third type.
    EXPECT_EQ(harness.logLines, (std::vector<std::string> { type, type, action, action }));
}

TEST_F(ActionTypesTest, WithoutATypesArrayNothingChanges)
{
    registerTypes(Array { Object { { "id", "keep" } } });
    // The third list holds a valid type, but the number beside it makes the whole list unusable,
    // so "a" is not registered either. This differs from an object without an id, which is skipped
    // alone, and from an empty list, which removes the earlier types.
    for (auto options : { Object {}, Object { { "types", "x" } }, Object { { "types", Array { Object { { "id", "a" } }, Value(1) } } } }) {
        auto rec = run("registerActionTypes", options);
        // The call still resolves, so a caller cannot tell from its outcome that nothing was
        // registered.
        EXPECT_FALSE(rec->last().isRejection());
        auto list = categories();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].identifier, "keep");
    }
}

} // namespace
