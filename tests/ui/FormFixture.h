#pragma once

// Builds the window against a station list file of the test's choosing and
// records every message box instead of showing it.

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

// The window's private tray icon, as the tests see it.
struct TForm1TestAccess {
    static tunelark::platform::TrayIcon& Tray(TForm1& form) { return *form.TrayIconData; }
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

// The plain text of a station list: the version line, an unread line, the ad
// lines, "WERBUNG ENDE", an unread line, the stations (name, stream address,
// page address), "SENDER ENDE"; lines joined by CR LF, Windows-1252 bytes.
struct PlainStation {
    std::string name, url, webpage;
};
std::string PlainList(std::string_view version, const std::vector<std::string>& ads,
                      const std::vector<PlainStation>& stations);

class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `plain`, enciphered with the build's key, as the station list.
    void WriteList(std::string_view plain);
    // Points the window at one list file, read and stored there.
    void UseList(std::string path);
    // Points the window at a file that does not exist.
    void UseMissingList();
    // Points the window at the shipped list beside the test executables.
    void UseShippedList();
    // Builds the window (Form1) with `places`, which runs FormCreate; a
    // window built before goes first.
    TForm1& MakeForm();

    // Called for each message box before it is recorded; may throw.
    std::function<void(const RecordedMessage&)> onMessage;
    // What the window is given: the list file chosen above, read and stored
    // there; an update address on loopback where nothing listens.
    WindowPlaces places{{}, "http://127.0.0.1:9/progs/Tunelark.txt"};
    std::vector<RecordedMessage> messages;
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;
    std::string listPath;

  private:
    MessageBoxHandler previous_;
};
