// Qt's warnings about what the program does on purpose are dropped, exactly
// those and only around the calls that cause them: the filter itself, and
// the page view's first start as the window does it (module loaded on first
// use), with standard error captured while an unrelated warning is logged
// from another thread all along.
#include "PageServer.h"

#include "platform/pageview/host/PageHost.h"
#include "platform/quiet/QuietMessages.h"

#include <QLoggingCategory>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using tunelark::platform::EngineStartReport;
using tunelark::platform::LateEngineStartNotes;
using tunelark::platform::QuietMessages;
using tunelark::platform::X11TrayNotes;

namespace {

std::vector<QString> recorded;
void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
    recorded.push_back(text);
}

QString Text(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

TEST(QuietMessages, DropsTheReportCategorysInformationButNotItsWarnings) {
    recorded.clear();
    const QtMessageHandler before = qInstallMessageHandler(Record);
    const QLoggingCategory report(EngineStartReport.data());
    const QLoggingCategory other("tunelark.test");
    {
        const QuietMessages quiet(LateEngineStartNotes, EngineStartReport);
        qCInfo(report, "GL Type: desktop");
        qCWarning(report, "a real problem of the engine");
        qCInfo(other, "information of another category");
        qCWarning(report).noquote() << Text(LateEngineStartNotes[0]);
    }
    {
        const QuietMessages quiet(X11TrayNotes); // names no report category
        qCInfo(report, "shown where no filter names it");
    }
    qCInfo(report, "shown once the filter is gone");
    qInstallMessageHandler(before);

    const std::vector<QString> expected{
        QStringLiteral("a real problem of the engine"),
        QStringLiteral("information of another category"),
        QStringLiteral("shown where no filter names it"),
        QStringLiteral("shown once the filter is gone"),
    };
    EXPECT_EQ(recorded, expected);
}

TEST(QuietMessages, DropsExactlyTheGivenWarningsWhileItLives) {
    recorded.clear();
    const QtMessageHandler before = qInstallMessageHandler(Record);
    const QString trayNote = Text(X11TrayNotes[0]);
    {
        const QuietMessages quiet(LateEngineStartNotes);
        for (const std::string_view note : LateEngineStartNotes)
            qWarning().noquote() << Text(note);
        qWarning().noquote() << Text(LateEngineStartNotes[2]) + QLatin1Char(' '); // not exact
        qWarning().noquote() << Text(LateEngineStartNotes[2]).chopped(1);
        qInfo().noquote() << Text(LateEngineStartNotes[2]); // not a warning
        qWarning().noquote() << trayNote;                   // not in this filter
        {
            const QuietMessages inner(X11TrayNotes);
            qWarning().noquote() << trayNote;
            qWarning().noquote() << Text(LateEngineStartNotes[0]); // the outer one still holds
            qWarning("unrelated inside both");
        }
        qWarning().noquote() << trayNote; // the inner one is gone
    }
    qWarning().noquote() << Text(LateEngineStartNotes[0]); // both are gone
    qInstallMessageHandler(before);

    const std::vector<QString> expected{
        Text(LateEngineStartNotes[2]) + QLatin1Char(' '),
        Text(LateEngineStartNotes[2]).chopped(1),
        Text(LateEngineStartNotes[2]),
        trayNote,
        QStringLiteral("unrelated inside both"),
        trayNote,
        Text(LateEngineStartNotes[0]),
    };
    EXPECT_EQ(recorded, expected);
}

// Standard error goes to a file while it lives.
class CapturedStderr {
  public:
    CapturedStderr() {
        path_ = std::filesystem::temp_directory_path() /
                ("tunelark-stderr-" + std::to_string(::getpid()));
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() {
        Stop();
        std::filesystem::remove(path_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST(QuietStart, FirstPageViewStartWarnsOfNothingItDoesOnPurpose) {
    PageServer server;
    server.Add(QStringLiteral("/"), {"<!DOCTYPE html><html><body>station</body></html>"});
    tunelark::platform::PageHost view;
    view.resize(400, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    bool complete = false;
    QObject::connect(&view, &tunelark::platform::PageHost::DocumentComplete,
                     [&complete](bool topLevel, const QUrl&) { complete = complete || topLevel; });

    CapturedStderr captured;
    // Another thread warns all along: its warnings must all come through,
    // also those logged while the start's warnings are being dropped.
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop) {
            qWarning("unrelated warning %d", ++sent);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int sentBefore = sent;
    view.Start();
    const int sentDuring = sent - sentBefore;
    view.Navigate(server.Url(QStringLiteral("/")).toString());
    const bool loaded = QTest::qWaitFor([&] { return complete; }, 20000);
    stop = true;
    chatter.join();
    // The filter is gone once the start has returned.
    qWarning().noquote() << Text(LateEngineStartNotes[2]);
    const std::string err = captured.Stop();

    ASSERT_NE(view.DocumentWidget(), nullptr) << err;
    EXPECT_TRUE(loaded);
    EXPECT_GT(sentDuring, 0) << "no unrelated warning was logged during the start";
    for (int n = 1; n <= sent; ++n) {
        EXPECT_NE(err.find("unrelated warning " + std::to_string(n) + "\n"), std::string::npos)
            << n;
    }
    for (const std::string_view note : LateEngineStartNotes) {
        const std::string line = std::string(note) + "\n";
        EXPECT_EQ(err.find(line), err.rfind(line))
            << "more than the one logged afterwards: " << note;
    }
    // Neither the engine's graphics report nor the program's own debug lines.
    EXPECT_EQ(err.find(std::string(EngineStartReport) + ":"), std::string::npos) << err;
    EXPECT_EQ(err.find("tunelark."), std::string::npos) << err;
    EXPECT_EQ(err.find(LateEngineStartNotes[0]), std::string::npos);
    EXPECT_EQ(err.find(LateEngineStartNotes[1]), std::string::npos);
    EXPECT_NE(err.find(std::string(LateEngineStartNotes[2]) + "\n"), std::string::npos);
}

} // namespace
