#pragma once

// The desktop's media controls (media keys, the shell's player controls,
// playerctl) over MPRIS, wired to the window's own handlers: Play is a
// double click on the chosen station, Stop the "Stop" label, Raise a left
// click on the tray icon, Quit the "x" label.

#include "platform/mpris/MprisService.h"
#include "ui/MediaWindow.h"

#include <QObject>

#include <memory>

class MediaControls : public QObject {
    Q_OBJECT

  public:
    // Registers on the session bus when there is one; without one the
    // object does nothing. Registering loads no engine. The window must
    // outlive the object (it is usually its parent).
    MediaControls(MediaWindow& window, QObject* parent);
    ~MediaControls() override;

    bool Registered() const { return service_ != nullptr; }
    tunelark::platform::MprisService* Service() const { return service_.get(); }

    // The selected station, else the last one played, as a double click
    // plays it; nothing when there is neither.
    void Play();
    void Stop();
    // Stops what plays (or is connecting or retrying), else plays.
    void PlayPause();
    // Selects the station `step` rows away (wrapping) and plays it.
    void Step(int step);
    // Plays a web stream address that the desktop asks to open; anything
    // OpenableAddress refuses does nothing.
    void OpenUri(const QString& uri);

    // Tells the desktop what the window's player does now.
    void Refresh();

  private:
    MediaWindow& window_;
    std::unique_ptr<tunelark::platform::MprisService> service_;
};
