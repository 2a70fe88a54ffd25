#pragma once

#include "core/StreamSource.h"
#include "platform/player/PlayerEngine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tunelark::platform {

// The window's side of the player (the window's WebBrowser1). It takes
// player page addresses (an "about:" address holding one EMBED element, see
// core/PlayerPage.h), reads each once into the stream it holds (Stream()),
// and plays that through the player module, which holds the audio engine
// (PlayerBrowser). The module is loaded when the first page with a playable
// source arrives: a run that plays nothing never loads it. Pages before that
// play nothing, so the player only holds their stream.
//
// When the module cannot be loaded, playing does nothing; the reason goes
// once to the failure handler (and the module is not tried again).
class StreamPlayer : public QObject {
    Q_OBJECT

  public:
    explicit StreamPlayer(QObject* parent = nullptr);
    explicit StreamPlayer(PlayerSettings settings, QObject* parent = nullptr);
    ~StreamPlayer() override;

    // Loads a page: ends what the previous page played and starts the new
    // page's source. Returns at once.
    void Navigate(const QString& address);

    PlayerState State() const;
    // The stream the loaded page embeds, even when it is nothing playable:
    // its source as read, whether it may be played, the address to play.
    const StreamSource& Stream() const { return stream_; }
    // The stream's source (character references undone); empty before the
    // first page.
    QString Source() const;
    // The engine's last error for the loaded page (empty when none); for
    // developers and tests.
    QString LastError() const;
    // Whether the audio engine runs (the module is loaded and has started it).
    bool EngineStarted() const;
    bool ModuleLoaded() const { return engine_ != nullptr; }
    // A play is likely soon (the first press on the station list): maps the
    // player module and starts its audio engine, both off this thread, so
    // that the play that follows only opens the stream. An engine that no
    // play follows ends again after PlayerSettings::preparedEngineKeep
    // (its threads and memory go; the module stays mapped for the run).
    void Prepare();
    int Attempts() const;
    // The stream's now-playing title; empty when none (see PlayerEngine).
    QString Title() const;
    // 0.0 to 1.0 (clamped; a NaN is passed over), for this run; kept until
    // the module loads.
    void SetVolume(double volume);
    double Volume() const { return volume_; }
    // Keeps the song playing now on `station` (its name; may be empty), from
    // its first second, as a file in the kept-songs folder (see
    // PlayerEngine::Keep). Returns at once; the outcome comes with Kept.
    KeepAnswer Keep(const QString& station);

    // Receives the reason, naming the module's file, when the module cannot
    // be loaded. Without a handler the reason is only logged.
    void SetFailureHandler(std::function<void(const QString&)> handler);

  signals:
    void StateChanged(tunelark::platform::PlayerState state);
    void TitleChanged(const QString& title);
    // A page was loaded: Stream() is the new page's, whatever it holds (a
    // station's address, "blank" for Stop). Comes before the engine hears
    // of it.
    void StreamLoaded();
    // SetVolume changed the volume (clamped).
    void VolumeChanged(double volume);
    // A kept song's file is complete, or could not be written.
    void Kept(const tunelark::KeepReport& report);

  private:
    bool LoadEngine(const std::function<void(const QString&)>& onFailure);

    PlayerSettings settings_;
    std::unique_ptr<PlayerEngine> engine_;
    StreamSource stream_;
    double volume_ = 1.0;
    std::function<void(const QString&)> failureHandler_;
};

} // namespace tunelark::platform
