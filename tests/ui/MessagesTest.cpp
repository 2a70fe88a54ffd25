// The application's title, the general error report and the window's fixed
// texts.

#include "FormFixture.h"

#include "TunelarkConfig.h"
#include "core/LineList.h"

#include <QCoreApplication>
#include <QEvent>

#include <stdexcept>

namespace {

// The title is the file name without its last extension, with everything after the first letter in
// lower case. "TUNELARK.EXE" gives "Tunelark", "tuneLark.exe" keeps its small t, and
// "my.radio.player" loses only ".player". The non-ASCII row shows that the first letter is a
// character, not a byte.
TEST(Title, ExecutableNameWithoutExtensionFirstLetterKept) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/tunelark/Tunelark", "Tunelark"},    {"/opt/tunelark/TUNELARK.EXE", "Tunelark"},
        {"C:/Programs/tuneLark.exe", "tunelark"},  {"/usr/bin/my.radio.player", "my.radio"},
        {"/usr/bin/\xC3\x84RGER", "\xC3\x84rger"}, {"Tunelark", "Tunelark"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TitleFromExecutablePath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
            << c.path;
    }
    // Depends on the file name of the running test program: renaming that target breaks this line.
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("tunelark_ui_tests"));
}

// Only a full stop at the very end counts. Other punctuation gets one added, so "Why?" becomes
// "Why?.", and an empty text becomes a lone ".".
TEST(ErrorReport, FullStopAddedOnlyWhenMissing) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Disk full", "Disk full."},
        {"Disk full.", "Disk full."},
        {"Cannot create file \"/x/Tunelark.dll\"", "Cannot create file \"/x/Tunelark.dll\"."},
        {"Why?", "Why?."},
        {"Three dots...", "Three dots..."},
        {"", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorReportText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
    }
}

class Reporting : public FormFixture {};

// An object whose event handling fails, as a handler with an error would.
class Failing : public QObject {
  public:
    // Fails for the one event type the test sends; everything else takes QObject's normal way.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Access denied");
        return QObject::event(e);
    }
};

TEST_F(Reporting, AnErrorEndsTheHandlerAndTheProgramGoesOn) {
    bool after = false;
    // RunHandler has to catch the error itself, or it would leave the test body. The flag shows
    // that the rest of the handler was skipped.
    RunHandler([&] {
        throw std::runtime_error("Stream gone");
        after = true;
    });
    EXPECT_FALSE(after);

    // The same for an error that escapes an event delivery.
    Failing failing;
    QEvent user(QEvent::User);
    // sendEvent delivers at once and leaves the event with the caller, so it may live on the stack
    // and the report is already recorded on return.
    QCoreApplication::sendEvent(&failing, &user);

    ASSERT_EQ(messages.size(), 2u);
    for (const RecordedMessage& m : messages) {
        EXPECT_EQ(m.kind, MessageKind::Error);
        EXPECT_EQ(m.caption, ApplicationTitle());
    }
    EXPECT_EQ(messages[0].text, QStringLiteral("Stream gone."));
    EXPECT_EQ(messages[1].text, QStringLiteral("Access denied."));

    // Narrow text is taken as Windows-1252, so byte 0xE9 becomes U+00E9. A plain message gets no
    // full stop added, unlike the error reports above.
    ShowMessage(std::string_view("Caf\xE9 ok"));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].kind, MessageKind::Plain);
    EXPECT_EQ(messages[2].text, QString::fromUtf8("Caf\u00E9 ok"));
}

TEST(FixedTexts, DefaultAdTextIsTwelveLinesOnTheProgramsOwnSite) {
    const tunelark::LineList ads(DefaultAdText);
    // Fatal on failure, since lines up to index 11 are read below.
    ASSERT_EQ(ads.Count(), 12u);
    EXPECT_EQ(ads.Line(3), "");
    EXPECT_EQ(ads.Line(7), "");
    EXPECT_EQ(ads.Line(4), ads.Line(11)); // the counter's comment marker, twice
    EXPECT_TRUE(ads.Line(4).starts_with("<!--"));
    EXPECT_TRUE(ads.Line(0).starts_with("<script"));
    EXPECT_TRUE(ads.Line(8).starts_with("<noscript>"));
    EXPECT_TRUE(ads.Line(10).starts_with("</noscript>"));
    EXPECT_NE(ads.Line(9).find("width=\"88\" height=\"31\""), std::string_view::npos);

    // Every address points at the program's own site.
    const std::string site = std::string("http://") + tunelark::config::SiteHost + "/";
    std::size_t addresses = 0;
    for (std::size_t at = DefaultAdText.find("http"); at != std::string::npos;
         at = DefaultAdText.find("http", at + 1)) {
        ++addresses;
        EXPECT_EQ(DefaultAdText.compare(at, site.size(), site), 0) << DefaultAdText.substr(at, 60);
    }
    // Without a minimum the loop would also pass on a text in which it found no address at all.
    EXPECT_GE(addresses, 6u);
}

TEST(FixedTexts, FreewareNoticeNamesTheYearAndTheAuthors) {
    const QString notice = FreewareNotice();
    EXPECT_TRUE(notice.contains(QStringLiteral("freeware")));
    EXPECT_TRUE(notice.contains(QStringLiteral("2026")));
    EXPECT_TRUE(notice.contains(QStringLiteral("the Tunelark authors")));
    // The notice is shown in a label one text line high, so it must not contain a line break.
    EXPECT_FALSE(notice.contains(QLatin1Char('\n')));
}

} // namespace
