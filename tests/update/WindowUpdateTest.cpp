// The Update label of the real window against a scripted server: the lists
// are replaced, clicks during the transfer are dropped, failures show the
// program's messages and leave the file and the lists as they were.
#include "FormFixture.h"
#include "ListFixtures.h"
#include "ScriptedServer.h"
#include "WindowSuite.h"

#include "platform/desktop/TrayIcon.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>

namespace tunelark::test {
namespace {

struct Shown {
    MessageKind kind;
    QString caption;
    QString text;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
    *os << (s.kind == MessageKind::Error ? "error " : "plain ") << s.caption.toStdString() << ": "
        << s.text.toStdString();
}

class WindowUpdate : public testing::Test, protected MessageRecorder {
  protected:
    void SetUp() override { WriteBytes(path_, OldList); }

    // The message boxes shown so far.
    std::vector<Shown> Boxes() const {
        std::vector<Shown> boxes;
        for (const RecordedMessage& m : messages) {
            boxes.push_back({m.kind, m.caption, m.text});
        }
        return boxes;
    }

    // The test's list file, read and stored in place; the update asks
    // `address`.
    WindowPlaces Places(const std::string& address) const {
        return {{path_, path_, {}, {}}, address};
    }

    std::vector<QString> Names(const TForm1& form) const {
        std::vector<QString> names;
        for (int i = 0; i < form.SenderNamen->Count(); ++i) {
            names.push_back(form.SenderNamen->Item(i));
        }
        return names;
    }

    // Clicks Update and waits until the update has ended.
    void ClickUpdate(TForm1& form) {
        QTest::mouseClick(form.UpdateButton, Qt::LeftButton);
        WaitForUpdateEnd();
    }
    void WaitForUpdateEnd() {
        ASSERT_TRUE(
            QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 15000));
    }

    TempDir dir_;
    std::string path_ = dir_.File(StationListFileName);
};

TEST_F(WindowUpdate, ReplacesTheListsAndDropsClicksWhileItRuns) {
    ScriptedServer server({{Ok200(NewList), false, false, true}, {Ok200(NewList)}});
    TForm1 form(Places(server.ListUrl()));
    ASSERT_EQ(Names(form), std::vector<QString>{"Old One"});

    QTest::mouseClick(form.UpdateButton, Qt::LeftButton);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 5000));
    QTest::mouseClick(form.UpdateButton, Qt::LeftButton); // dropped, not queued
    server.Release();
    WaitForUpdateEnd();

    EXPECT_EQ(Names(form), (std::vector<QString>{"Alpha", "Beta"}));
    EXPECT_EQ(form.SenderUrls.Count(), 2u);
    EXPECT_EQ(form.SenderWebpages.Count(), 2u);
    EXPECT_EQ(form.showads.Text(), DefaultAdText + "<b>ad</b>\r\n");
    EXPECT_EQ(form.ActualVersion->text(), "v2");
    EXPECT_EQ(form.UpdateLog.Text(), ""); // the file holds it
    EXPECT_EQ(form.DeCryptUpdateLog.Line(0), "v2");
    EXPECT_EQ(ReadBytes(path_), NewList);
    EXPECT_TRUE(Boxes().empty());
    QTest::qWait(50);
    EXPECT_EQ(server.Requests().size(), 1u);

    ClickUpdate(form);
    EXPECT_EQ(Names(form), (std::vector<QString>{"Alpha", "Beta"}));
    EXPECT_EQ(form.SenderUrls.Count(), 2u);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].connection, 0);
}

TEST_F(WindowUpdate, FailedDownloadShowsTheMessageAndKeepsEverything) {
    ScriptedServer server({{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
    TForm1 form(Places(server.ListUrl()));
    const std::string adsBefore = form.showads.Text();

    ClickUpdate(form);

    EXPECT_EQ(Boxes(), (std::vector<Shown>{
                           {MessageKind::Plain, ApplicationTitle(), "Cant connect to server!"}}));
    EXPECT_EQ(Names(form), std::vector<QString>{"Old One"});
    EXPECT_EQ(form.showads.Text(), adsBefore);
    EXPECT_EQ(form.UpdateLog.Text(), "");
    EXPECT_EQ(ReadBytes(path_), OldList);
}

TEST_F(WindowUpdate, WriteFailureGoesToTheErrorReport) {
    ScriptedServer server({{Ok200(NewList)}});
    // Read from the test's file, stored where no folder exists.
    const std::string unwritable = dir_.File("missing-dir/Tunelark.dll");
    WindowPlaces places = Places(server.ListUrl());
    places.stationList.store = unwritable;
    TForm1 form(places);

    ClickUpdate(form);

    EXPECT_EQ(Boxes(),
              (std::vector<Shown>{{MessageKind::Error, ApplicationTitle(),
                                   QString::fromStdString("Cannot create file \"" + unwritable +
                                                          "\". No such file or "
                                                          "directory.")}}));
    EXPECT_EQ(form.UpdateLog.Text(), NewList);
    EXPECT_EQ(Names(form), std::vector<QString>{"Old One"});
    EXPECT_EQ(ReadBytes(path_), OldList);
}

// A per-user list that gives nothing (here an error page a proxy handed an
// earlier download tool) gives way to the shipped one: the window shows the
// shipped stations, standard error says once which file was passed over and
// why, no message box appears; the next update stores the per-user list,
// and the start after it shows that.
TEST_F(WindowUpdate, BrokenPerUserListGivesWayToTheShippedOneUntilAnUpdate) {
    ScriptedServer server({{Ok200(NewList)}});
    const std::string folder = dir_.File("home/tunelark");
    const std::string perUser = folder + "/Tunelark.dll";
    std::filesystem::create_directories(folder);
    WriteBytes(perUser, "<html>502 Bad Gateway</html>\r\n");
    const WindowPlaces places{{perUser, perUser, folder, path_}, server.ListUrl()};
    const auto notes = [](const std::string& err) {
        std::size_t count = 0;
        for (auto at = err.find("cannot use the station list"); at != std::string::npos;
             at = err.find("cannot use the station list", at + 1)) {
            ++count;
        }
        return count;
    };

    testing::internal::CaptureStderr();
    {
        TForm1 form(places);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Names(form), std::vector<QString>{"Old One"});
        EXPECT_EQ(form.ActualVersion->text(), "v1");
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(notes(err), 1u) << err;
        EXPECT_NE(err.find("\"" + perUser + "\" (the file holds no station list)"),
                  std::string::npos)
            << err;

        ClickUpdate(form);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Names(form), (std::vector<QString>{"Alpha", "Beta"}));
        EXPECT_EQ(ReadBytes(perUser), NewList);
        EXPECT_EQ(ReadBytes(path_), OldList);
    }

    testing::internal::CaptureStderr();
    TForm1 next(places);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Names(next), (std::vector<QString>{"Alpha", "Beta"}));
    EXPECT_EQ(notes(err), 0u) << err;
    EXPECT_TRUE(Boxes().empty());
}

// A click as the window system delivers it: to the window, at the control's
// place, and from there to the control.
void ClickOnWindow(TForm1& form, QWidget* control) {
    const QPoint at = control->mapTo(&form, control->rect().center());
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at);
}

void ActivateTrayIcon(TForm1& form, QSystemTrayIcon::ActivationReason reason) {
    auto* tray = form.findChild<platform::TrayIcon*>(QStringLiteral("TrayIconData"));
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(tray->SystemIcon(), nullptr);
    emit tray->SystemIcon()->activated(reason);
}

TEST_F(WindowUpdate, XEndsAStalledUpdateWhileOtherInputStaysBlocked) {
    // Headers, a few bytes, then nothing: only "x" can end this before the
    // idle time-out.
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", false, true}});
    TForm1 form(Places(server.ListUrl()));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QSignalSpy closed(&form, &TForm1::Closed);

    ClickOnWindow(form, form.UpdateButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 5000));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);

    // Another label's click is dropped: "Tray" would hide the window.
    ClickOnWindow(form, form.TrayButton);
    QTest::qWait(50);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    // The tray icon still hides and shows the window.
    ActivateTrayIcon(form, QSystemTrayIcon::Context);
    EXPECT_FALSE(form.isVisible());
    ActivateTrayIcon(form, QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(closed.count(), 0);

    ClickOnWindow(form, form.ExitButton);
    EXPECT_EQ(closed.count(), 1);
    // The worker is gone within a second; nothing was stored or shown.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 1000));
    QTest::qWait(20);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadBytes(path_), OldList);
    EXPECT_EQ(Names(form), std::vector<QString>{"Old One"});
    EXPECT_EQ(form.UpdateLog.Text(), "");
}

} // namespace
} // namespace tunelark::test

int main(int argc, char** argv) {
    return RunWindowSuite(argc, argv, {});
}
