#pragma once

// The station page of a double click waits for the station's sound.

#include "platform/pageview/host/PageHost.h"
#include "platform/player/host/StreamPlayer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

// Loads a station page into the page view once the station's stream has
// started: the browser engine's start (the first page of a run) and the
// page's own loading take the processor the audio engine needs while it
// opens the stream, and the listener asked for the sound. The page loads
// when the stream plays, fails or stops, or a second after it was asked
// for, whichever comes first; at once when no stream is opening. A load of
// the page view in between (Reload, another station) replaces the one
// waiting.
class PageAfterSound : public QObject {
    Q_OBJECT

  public:
    static constexpr int LongestWaitMs = 1000;

    PageAfterSound(tunelark::platform::PageHost* view, QObject* parent = nullptr);

    // Loads `address` into the view after the sound of `player`.
    void Navigate(tunelark::platform::StreamPlayer* player, const QString& address);
    // Whether a page waits; for tests.
    bool Waiting() const { return address_.has_value(); }

  private:
    void Go();

    QPointer<tunelark::platform::PageHost> view_;
    QPointer<tunelark::platform::StreamPlayer> player_;
    QMetaObject::Connection playerWatch_;
    std::optional<QString> address_;
    int viewLoads_ = 0; // the view's loads when the page began to wait
    QTimer longest_;
};

// The window's one PageAfterSound for its page view, made on first use.
void NavigateAfterSound(tunelark::platform::PageHost& view,
                        tunelark::platform::StreamPlayer& player, const QString& address);
