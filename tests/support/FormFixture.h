#pragma once

// The window under test: built as the program builds it, against a station
// list of the test's choosing, with every message box recorded instead of
// shown.

#include "ListFixtures.h"

#include "platform/desktop/MouseInput.h"
#include "platform/desktop/TrayIcon.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The window's private tray icon and tray handler, as the tests reach them.
struct TForm1TestAccess {
    static tunelark::platform::TrayIcon& Tray(TForm1& form) { return *form.TrayIconData; }
    // As the tray icon reports a click.
    static void TrayMessage(TForm1& form, tunelark::platform::MouseInput mouse) {
        form.TrayMessage(mouse);
    }
};

// A message box as it would have been shown, with what the window showed at
// that moment.
struct RecordedMessage {
    MessageKind kind;
    QString caption;
    QString text;
    bool formExists; // Form1 was set when the box came
    int outerHeight; // of Form1 then, -1 when there was none
    QString percent; // caption of `percent` then
    QString version; // caption of `ActualVersion` then
};

// Records every message box instead of showing it, for as long as it lives;
// then the boxes go where they went before.
class MessageRecorder {
  public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // Called for each message box before it is recorded; may throw.
    std::function<void(const RecordedMessage&)> onMessage;
    std::vector<RecordedMessage> messages;

  private:
    MessageBoxHandler previous_;
};

// The window of a test (Form1), made by MakeForm. Until the test chooses
// another list, the window reads the shipped list beside the test programs,
// as the program reads the one beside itself.
class FormFixture : public ::testing::Test, protected MessageRecorder {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `plain`, enciphered with the build's key line by line, as the
    // station list.
    void WriteList(std::string_view plain);
    // Points the window at one list file, read and stored there.
    void UseList(std::string path);
    // Points the window at a file that does not exist.
    void UseMissingList();
    // Points the window at the shipped list beside the test programs.
    void UseShippedList();
    // Builds the window (Form1) with `places`, which runs FormCreate; a
    // window built before goes first.
    TForm1& MakeForm();

    // What the window is given: the list file chosen above, read and stored
    // there; an update address on loopback where nothing listens.
    WindowPlaces places{{}, "http://127.0.0.1:9/progs/Tunelark.txt"};
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;
    std::string listPath;
};
