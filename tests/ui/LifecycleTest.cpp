// Start-up of the window: FormCreate's steps in order, its two endings, and
// what the station list puts into the window.

#include "FormFixture.h"

#include <algorithm>
#include <stdexcept>

namespace {

using tunelark::test::PlainList;
using tunelark::test::PlainStation;

// The message box text is compared with this in full, so a change of wording in the program has to
// be repeated here.
const QString kListMessage =
    QStringLiteral("Tunelark.dll not found! Please use the update Button to download the newest "
                   "Tunelark.ddl file!");
// Expected twice in the missing-list test: once as the label stood when the message came up, once
// after the start.
const QString kNoList = QStringLiteral("No Tunelark.dll found, pls update!");

// Reads the list box rows in index order, so that one comparison of whole vectors checks number,
// order and text together.
std::vector<QString> Names(const TForm1& form) {
    std::vector<QString> names;
    for (int i = 0; i < form.SenderNamen->Count(); ++i)
        names.push_back(form.SenderNamen->Item(i));
    return names;
}

using Lifecycle = FormFixture;

TEST_F(Lifecycle, ReadableListFillsTheWindowAndArmsTheTray) {
    // The list is given in Windows-1252 bytes: 0xE9 must arrive as U+00E9 and 0x96 as U+2013. A
    // hex escape swallows every hex digit that follows it, so in new names the character after the
    // escape must not be 0-9 or a-f.
    WriteList(PlainList("Version 7 \xB7 caf\xE9",
                        {{"Caf\xE9 del Mar \x96 Ibiza", "http://a.example/1", "http://a.example/"},
                         {"Zebra FM", "http://z.example/s", "http://z.example/"},
                         {"K\xF6ln 1", "http://k.example/s", "http://k.example/"}},
                        {"<b>ad one</b>", "<i>ad two</i>"}));
    // The list has to be written before this call, because the window reads it while it is being
    // made. The fixture keeps the window; the tests only hold a reference.
    TForm1& f = MakeForm();

    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Form1, &f);
    EXPECT_EQ(f.size(), QSize(491, 282));
    EXPECT_EQ(f.percent->text(), QStringLiteral("0 %"));
    EXPECT_EQ(f.ActualVersion->text(), QString::fromUtf8("Version 7 \u00B7 caf\u00E9"));
    EXPECT_EQ(TrayTip, "Wavecrest is active :D");
    EXPECT_NE(MouseHook, nullptr);
    EXPECT_TRUE(TForm1TestAccess::Tray(f).IsAdded());

    // Names in file order, converted from Windows-1252, aligned with the
    // stream and page addresses.
    const std::vector<QString> expected = {QString::fromUtf8("Caf\u00E9 del Mar \u2013 Ibiza"),
                                           QStringLiteral("Zebra FM"),
                                           QString::fromUtf8("K\u00F6ln 1")};
    // Row i of the list box, line i of SenderUrls and line i of SenderWebpages belong to one
    // station. The lines checked below are those of Zebra FM (1) and of the third station (2).
    EXPECT_EQ(Names(f), expected);
    ASSERT_EQ(f.SenderUrls.Count(), 3u);
    ASSERT_EQ(f.SenderWebpages.Count(), 3u);
    EXPECT_EQ(f.SenderUrls.Line(1), "http://z.example/s");
    EXPECT_EQ(f.SenderWebpages.Line(2), "http://k.example/");

    // The ad lines: the window's twelve, then the list's.
    EXPECT_EQ(f.showads.Text(), DefaultAdText + "<b>ad one</b>\r\n<i>ad two</i>\r\n");
    // The stored list keeps its Windows-1252 bytes; only what goes into the controls is converted.
    EXPECT_EQ(f.DeCryptUpdateLog.Line(0), "Version 7 \xB7 caf\xE9");
}

TEST_F(Lifecycle, MissingListShowsTheMessageAfterTheFirstStepsAndStopsThere) {
    UseMissingList();
    TForm1& f = MakeForm();

    // Fatal on failure, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    const RecordedMessage& m = messages[0];
    EXPECT_EQ(m.kind, MessageKind::Plain);
    EXPECT_EQ(m.caption, ApplicationTitle());
    EXPECT_EQ(m.text, kListMessage);
    // Height, percentage and version label were set before the load.
    EXPECT_TRUE(m.formExists);
    // These values were noted when the message came up. They prove the order of the steps, which
    // the finished window could not show.
    EXPECT_EQ(m.outerHeight, 282);
    EXPECT_EQ(m.percent, QStringLiteral("0 %"));
    EXPECT_EQ(m.version, kNoList);

    // The window opens all the same, empty, without tray icon or hook.
    EXPECT_EQ(f.ActualVersion->text(), kNoList);
    EXPECT_EQ(f.SenderNamen->Count(), 0);
    EXPECT_EQ(f.SenderUrls.Count(), 0u);
    EXPECT_EQ(f.showads.Text(), DefaultAdText);
    EXPECT_TRUE(TrayTip.empty());
    EXPECT_EQ(MouseHook, nullptr);
    EXPECT_FALSE(TForm1TestAccess::Tray(f).IsAdded());

    // Ending such a run removes nothing and reports nothing.
    form.reset();
    // The reset has destroyed the window, so f is dangling from here on and only the fixture's and
    // the program's globals may be looked at.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(Lifecycle, AnErrorDuringFormCreateSkipsTheRestAndTheWindowStillOpens) {
    UseMissingList();
    // Throws for the plain message only. The error report passes through the same callback and
    // would otherwise fail as well.
    onMessage = [](const RecordedMessage& m) {
        if (m.kind == MessageKind::Plain)
            throw std::runtime_error("Message box unavailable");
    };
    TForm1& f = MakeForm();

    // The plain message is recorded before the callback throws, so it counts as the first and the
    // error report is messages[1].
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].kind, MessageKind::Error);
    EXPECT_EQ(messages[1].caption, ApplicationTitle());
    EXPECT_EQ(messages[1].text, QStringLiteral("Message box unavailable."));
    EXPECT_TRUE(TrayTip.empty());
    // The height was set before the failing step, so it survives the error.
    EXPECT_EQ(f.height(), 282);
    f.show();
    EXPECT_TRUE(f.isVisible());
}

TEST_F(Lifecycle, ShippedListShowsItsVersionAndAccentedNames) {
    UseShippedList();
    TForm1& f = MakeForm();
    ASSERT_TRUE(messages.empty());
    EXPECT_TRUE(f.ActualVersion->text().startsWith(QStringLiteral("Tunelark station list")));
    const std::vector<QString> names = Names(f);
    // Only a lower bound, so that stations can be added to the shipped list without touching this
    // test.
    ASSERT_GE(names.size(), 10u);
    // A name with an accented letter and one with a dash outside Latin-1 show that the conversion
    // also holds for the real list.
    EXPECT_NE(
        std::find(names.begin(), names.end(), QString::fromUtf8("Deutschlandfunk (K\u00F6ln)")),
        names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), QString::fromUtf8("FIP \u2013 Radio France")),
              names.end());
    EXPECT_EQ(f.SenderUrls.Count(), names.size());
    EXPECT_EQ(f.SenderWebpages.Count(), names.size());
}

TEST_F(Lifecycle, ListsStayAlignedForShortLinesAndLargeLists) {
    // A line without page address, an empty name, then many more stations.
    std::vector<PlainStation> stations = {{"no page", "http://x.example/s", ""},
                                          {"", "http://empty.example/", "http://e.example/"}};
    // The two special stations come first, so "Station i" stands at index i + 2 and the list has
    // 100002 entries.
    for (int i = 0; i < 100000; ++i)
        stations.push_back({"Station " + std::to_string(i), "http://s.example/" + std::to_string(i),
                            "http://p.example/" + std::to_string(i)});
    WriteList(PlainList("big", stations, {}));
    TForm1& f = MakeForm();

    const std::size_t count = stations.size();
    ASSERT_EQ(static_cast<std::size_t>(f.SenderNamen->Count()), count);
    ASSERT_EQ(f.SenderUrls.Count(), count);
    ASSERT_EQ(f.SenderWebpages.Count(), count);
    EXPECT_EQ(f.SenderNamen->Item(0), QStringLiteral("no page"));
    // A missing page address still takes up a line. Were it left out, the page of every later
    // station would move up by one.
    EXPECT_EQ(f.SenderWebpages.Line(0), "");
    EXPECT_EQ(f.SenderNamen->Item(1), QString());
    EXPECT_EQ(f.SenderUrls.Line(1), "http://empty.example/");
    // Samples the first generated station, the middle and the end: indexes 2, 50001 and 100001,
    // which are "Station 0", "Station 49999" and "Station 99999".
    for (const std::size_t i : {std::size_t{2}, count / 2, count - 1}) {
        SCOPED_TRACE(i);
        const PlainStation& s = stations[i];
        EXPECT_EQ(f.SenderNamen->Item(static_cast<int>(i)), QString::fromStdString(s.name));
        EXPECT_EQ(f.SenderUrls.Line(i), s.url);
        EXPECT_EQ(f.SenderWebpages.Line(i), s.webpage);
    }
    // A later append (as the list update does) keeps the alignment.
    f.DeCryptUpdateLog.SetText(
        PlainList("v2", {{"Late", "http://late.example/", "http://late.example/p"}}, {}));
    // Filling appends to what is there. The new station therefore lands at index count, 100002,
    // and the earlier rows stay.
    f.FillStationLists();
    EXPECT_EQ(f.SenderNamen->Item(static_cast<int>(count)), QStringLiteral("Late"));
    EXPECT_EQ(f.SenderUrls.Line(count), "http://late.example/");
}

} // namespace
