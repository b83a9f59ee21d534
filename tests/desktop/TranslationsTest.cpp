/*
 * Checks the desktop shell's translations against the catalogues in the locale directory. The
 * first test gathers the shell's words by scanning the GTK port's sources for literal tr() calls
 * and adding the words that come from elsewhere, then asks tr() for each in German. The second
 * switches languages and compares one button and one composed title. The chosen language is shared
 * by the whole process, so both tests end by setting it back to "".
 */
#include "platform/presentation/ShareSheet.h"
#include "ports/distribution/InstallLayout.h"
#include "ports/glib/Translations.h"
#include "ports/gtk/NotificationPermissionDialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace calvento;
using namespace calvento::glib;
using namespace calvento::gtk;
namespace fs = std::filesystem;

namespace {

// A C++ string literal's text, with its \uXXXX and simple escapes undone.
std::string unescape(const std::string& literal)
{
    std::string out;
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 >= literal.size()) {
            out += literal[i];
            continue;
        }
        char next = literal[++i];
        if (next == 'u' && i + 4 < literal.size()) {
            unsigned code = std::stoul(literal.substr(i + 1, 4), nullptr, 16);
            i += 4;
            if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
        } else {
            out += next == 'n' ? '\n' : next;
        }
    }
    return out;
}

// Every literal the desktop port passes through tr(), and the words that
// reach it from elsewhere: the share activities' titles and the dialog's buttons.
std::set<std::string> shellWords()
{
    std::set<std::string> words;
    // Matches only a call whose whole argument is one literal, so tr(variable) is not picked up.
    // The \b keeps out longer names that end in tr.
    std::regex call(R"re(\btr\("((?:[^"\\]|\\.)*)"\))re");
    for (auto& entry : fs::directory_iterator(fs::path(CALVENTO_SOURCE_DIR) / "ports" / "gtk")) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        auto source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
            words.insert(unescape((*it)[1].str()));
    }
    platform::ShareItem text { platform::ShareItem::Kind::Text, "t" };
    platform::ShareItem link { platform::ShareItem::Kind::Url, "https://example.com/" };
    platform::ShareItem file { platform::ShareItem::Kind::Url, "file:///tmp/x.txt" };
    for (auto& activity : platform::shareActivitiesFor({ text, link, file }))
        words.insert(activity.title);
    words.insert(NotificationPermissionDialog::kAllow);
    words.insert(NotificationPermissionDialog::kDontAllow);
    return words;
}

} // namespace

TEST(Translations, EveryWordOfTheShellHasAGermanTranslation)
{
    auto words = shellWords();
    // A scan that matched next to nothing would let the loop below pass without checking much.
    ASSERT_GT(words.size(), 20u);
    useShellLanguage("de", distribution::localeDirectory());
    // An untranslated word comes back as the English text, so a German word spelled like the
    // English one fails here too.
    for (auto& english : words)
        EXPECT_STRNE(tr(english.c_str()), english.c_str()) << "no German for \"" << english << "\"";
    useShellLanguage("", distribution::localeDirectory());
}

TEST(Translations, TheLanguageTheAppReportsChoosesTheCatalogue)
{
    struct Case {
        const char* language;
        const char* allow;
        std::string question;
    };
    // "de-CH" has to give the same words as "de", while "fr" and "" have to give the English ones.
    // The quotation marks change with the language as well.
    const Case cases[] = {
        { "de", "Erlauben", "\u201ENotizen\u201C m\u00F6chte dir Mitteilungen senden" },
        { "de-CH", "Erlauben", "\u201ENotizen\u201C m\u00F6chte dir Mitteilungen senden" },
        { "en", "Allow", "\u201CNotizen\u201D Would Like to Send You Notifications" },
        { "fr", "Allow", "\u201CNotizen\u201D Would Like to Send You Notifications" },
        { "", "Allow", "\u201CNotizen\u201D Would Like to Send You Notifications" },
    };
    for (auto& c : cases) {
        useShellLanguage(c.language, distribution::localeDirectory());
        EXPECT_STREQ(tr(NotificationPermissionDialog::kAllow), c.allow) << c.language;
        EXPECT_EQ(NotificationPermissionDialog::titleFor("Notizen"), c.question) << c.language;
    }
    useShellLanguage("", distribution::localeDirectory());
}
