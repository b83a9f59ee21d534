/*
 * Checks which activities a share sheet offers for a set of items, and how the items are turned
 * into clipboard text, a mailto URL, a link to open and a list of file URLs.
 */
#include "platform/presentation/ShareSheet.h"

#include <gtest/gtest.h>

using namespace calvento::platform;

namespace {

ShareItem text(std::string t) { return { ShareItem::Kind::Text, std::move(t) }; }
ShareItem url(std::string u) { return { ShareItem::Kind::Url, std::move(u) }; }

// Keeps the order of the offer, so the comparisons below check the order as well as the choice.
std::vector<std::string> types(const std::vector<ShareItem>& items)
{
    std::vector<std::string> out;
    for (auto& a : shareActivitiesFor(items))
        out.push_back(a.type);
    return out;
}

} // namespace

TEST(ShareActivities, TheSheetOffersWhatFitsTheItems)
{
    std::string copy(activity::kCopyToPasteboard), mail(activity::kMail), browser(activity::kOpenInBrowser),
        save(activity::kSaveToFolder), openWith(activity::kOpenWithApplication);
    struct Case {
        const char* what;
        std::vector<ShareItem> items;
        std::vector<std::string> types;
    };
    // One fitting item is enough to bring in an activity, so the ssh URL does not hide the browser
    // when an http link follows. Schemes match in either case, and a URL without a scheme is no
    // link.
    const Case cases[] = {
        { "nothing", {}, {} },
        { "text", { text("hi") }, { copy, mail } },
        { "link", { url("https://example.com") }, { copy, mail, browser } },
        { "a URL of another scheme is no link to open", { url("ssh://example.com"), url("HTTP://example.com/b") },
            { copy, mail, browser } },
        { "only other schemes", { url("tel:+4912345"), url("example.com/relative") }, { copy, mail } },
        { "files only: mail cannot attach them", { url("file:///tmp/a"), url("FILE:///tmp/b") }, { copy, save, openWith } },
        { "everything", { text("t"), url("https://example.com"), url("file:///tmp/a") }, { copy, mail, browser, save, openWith } },
    };
    for (auto& c : cases)
        EXPECT_EQ(types(c.items), c.types) << c.what;
}

TEST(ShareActivities, ClipboardAndMailCarryTheItems)
{
    // The clipboard takes all three items, joined by a newline. Mail leaves the file out and joins
    // the rest with an encoded CR LF, %0D%0A.
    std::vector<ShareItem> items { text("Tea & cake?"), url("https://example.com/a?b=c"), url("file:///tmp/x.txt") };
    EXPECT_EQ(clipboardTextFor(items), "Tea & cake?\nhttps://example.com/a?b=c\nfile:///tmp/x.txt");
    EXPECT_EQ(mailtoUrlFor(std::string("Hi there"), items),
        "mailto:?subject=Hi%20there&body=Tea%20%26%20cake%3F%0D%0Ahttps%3A%2F%2Fexample.com%2Fa%3Fb%3Dc");
    // Encoding works on UTF-8 bytes, so one letter becomes two escapes, and with no subject the
    // body follows the question mark directly.
    EXPECT_EQ(mailtoUrlFor(std::nullopt, { text("ü") }), "mailto:?body=%C3%BC");
    EXPECT_EQ(firstLinkIn(items), "https://example.com/a?b=c");
    EXPECT_EQ(fileUrlsIn(items), std::vector<std::string> { "file:///tmp/x.txt" });
    // The link is returned as it was written, with its scheme still in capitals.
    EXPECT_EQ(firstLinkIn({ url("ssh://example.com"), url("HTTP://example.com/b") }), "HTTP://example.com/b");
}
