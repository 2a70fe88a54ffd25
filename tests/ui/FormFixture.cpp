/*
 * Builds a window on a station list chosen by the test and collects its message boxes in memory.
 * SetUp resets the globals the window code shares and installs the recording handler; a test then
 * picks a list, which fills `places`, and calls MakeForm, which passes `places` to the window.
 * TearDown undoes the handler.
 */
#include "FormFixture.h"

#include "TunelarkConfig.h"
#include "tools/ListProducer.h"

#include <QFile>

#include <utility>

std::string PlainList(std::string_view version, const std::vector<std::string>& ads,
                      const std::vector<PlainStation>& stations) {
    std::string plain;
    const auto line = [&plain](std::string_view text) {
        plain += text;
        plain += "\r\n";
    };
    line(version);
    line("plain list of a test");
    for (const std::string& ad : ads)
        line(ad);
    line("WERBUNG ENDE");
    line("stations");
    // The separator is the three Windows-1252 bytes 7C AC 7C, so name A, url B and page C give
    // A|¬|B|¬|C.
    for (const PlainStation& s : stations)
        line(s.name + "\x7C\xAC\x7C" + s.url + "\x7C\xAC\x7C" + s.webpage);
    line("SENDER ENDE");
    return plain;
}

void FormFixture::SetUp() {
    ASSERT_TRUE(dir.isValid());
    TrayTip.clear();
    CurrentWebpage.clear();
    AdsPending = false;
    MouseHook = nullptr;
    previous_ =
        SetMessageBoxHandler([this](MessageKind kind, const QString& caption, const QString& text) {
            RecordedMessage m{kind, caption, text, Form1 != nullptr, -1, {}, {}};
            if (Form1) {
                m.outerHeight = Form1->height();
                m.percent = Form1->percent ? Form1->percent->text() : QString();
                m.version = Form1->ActualVersion ? Form1->ActualVersion->text() : QString();
            }
            // Recorded before the hook runs, so the message is kept even if the hook throws; the
            // hook gets the local copy, which growth of `messages` cannot move.
            messages.push_back(m);
            if (onMessage)
                onMessage(m);
        });
}

void FormFixture::TearDown() {
    // The window goes while the recording handler is still installed, so a box raised by its end
    // is recorded too.
    form.reset();
    SetMessageBoxHandler(previous_);
}

void FormFixture::UseList(std::string path) {
    listPath = std::move(path);
    places.stationList = {listPath, listPath, {}, {}};
}

void FormFixture::WriteList(std::string_view plain) {
    // Sets listPath, which the QFile below opens.
    UseList(dir.filePath(QStringLiteral("Tunelark.dll")).toStdString());
    const std::string cipher = tunelark::tools::EncipherList(plain, tunelark::config::ListKey,
                                                             tunelark::tools::ListForm::PerLine);
    QFile file(QString::fromStdString(listPath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(cipher.data(), static_cast<qint64>(cipher.size())),
              static_cast<qint64>(cipher.size()));
}

void FormFixture::UseMissingList() {
    UseList(dir.filePath(QStringLiteral("absent/Tunelark.dll")).toStdString());
}

void FormFixture::UseShippedList() {
    UseList(std::string(TUNELARK_TEST_BIN_DIR) + "/Tunelark.dll");
}

TForm1& FormFixture::MakeForm() {
    // The old window goes first: its end removes the mouse filter, which
    // the new one installs again.
    form.reset();
    // Assignment alone would construct the new window before destroying the old one.
    form = std::make_unique<TForm1>(places);
    return *form;
}
