/*
 * Builds the window under test from `places` and records its message boxes together with the state
 * of Form1. The recorder is a base of the fixture, so it is at work before SetUp and until after
 * TearDown. A test picks its list first and then calls MakeForm, which passes `places` to the
 * window's constructor.
 */
#include "FormFixture.h"

#include <QFile>

#include <utility>

MessageRecorder::MessageRecorder() {
    // The handler holds `this`, so the destructor must put the previous one back.
    previous_ =
        SetMessageBoxHandler([this](MessageKind kind, const QString& caption, const QString& text) {
            RecordedMessage m{kind, caption, text, Form1 != nullptr, -1, {}, {}};
            if (Form1) {
                m.outerHeight = Form1->height();
                m.percent = Form1->percent ? Form1->percent->text() : QString();
                m.version = Form1->ActualVersion ? Form1->ActualVersion->text() : QString();
            }
            // Recorded before the callback runs, so a box whose callback throws is still in
            // `messages`.
            messages.push_back(m);
            if (onMessage)
                onMessage(m);
        });
}

MessageRecorder::~MessageRecorder() {
    SetMessageBoxHandler(previous_);
}

void FormFixture::SetUp() {
    ASSERT_TRUE(dir.isValid());
    // As at program start: an earlier window in this process set them.
    TrayTip.clear();
    CurrentWebpage.clear();
    AdsPending = false;
    MouseHook = nullptr;
    UseShippedList();
}

void FormFixture::TearDown() {
    // Whatever the window's end shows is still recorded.
    form.reset();
}

void FormFixture::WriteList(std::string_view plain) {
    // Sets listPath, which the file below is opened by.
    UseList(dir.filePath(QStringLiteral("Tunelark.dll")).toStdString());
    const std::string cipher = tunelark::test::PerLine(plain);
    QFile file(QString::fromStdString(listPath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(cipher.data(), static_cast<qint64>(cipher.size())),
              static_cast<qint64>(cipher.size()));
}

void FormFixture::UseList(std::string path) {
    listPath = std::move(path);
    places.stationList = {listPath, listPath, {}, {}};
}

void FormFixture::UseMissingList() {
    // The folder "absent" is not created here, so opening the path fails.
    UseList(dir.filePath(QStringLiteral("absent/Tunelark.dll")).toStdString());
}

void FormFixture::UseShippedList() {
    UseList(std::string(TUNELARK_TEST_BIN_DIR) + "/Tunelark.dll");
}

TForm1& FormFixture::MakeForm() {
    // The old window goes first: its end removes the mouse filter, which
    // the new one installs again.
    form.reset();
    // Assignment alone would build the new window before destroying the old one.
    form = std::make_unique<TForm1>(places);
    return *form;
}
