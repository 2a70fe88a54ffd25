#pragma once

// The player module's interface: what the window's player (StreamPlayer)
// asks of the audio engine once it holds a playable stream. The module
// (libtunelark-player) implements it on libmpv; nothing here names an engine
// type, so the window links and loads no audio library until first use.

#include "core/KeepReport.h"
#include "core/PlayerRecovery.h"
#include "core/StreamSource.h"
#include "platform/player/PlayerInterfaceId.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tunelark::platform {

// What the player is doing with the stream it holds (see core/PlayerRecovery.h).
using PlayerState = tunelark::PlayerState;

// The recovery's timings (retry delays, stall and open timeouts, the position
// poll and the probe), and the engine's options.
struct PlayerSettings : PlayerRecovery::Settings {
    // Engine options set after the built-in ones, which they may override
    // (tests send the audio to a file with ao=pcm and ao-pcm-file). Never
    // filled from outside input.
    std::vector<std::pair<QByteArray, QByteArray>> engineOptions;
    // Where kept songs go: "<keptMusicFolder>/Tunelark". Empty: the
    // listener's music folder (XDG_MUSIC_DIR, else ~/Music).
    std::string keptMusicFolder;
    // How long an engine started by Prepare() waits for a playable stream
    // before it is ended again. A double click's second press comes within
    // half a second of its first.
    std::chrono::milliseconds preparedEngineKeep{5000};
};

class PlayerEngine {
  public:
    virtual ~PlayerEngine() = default;

    // Ends what plays and starts `stream` when it is playable; returns at
    // once.
    virtual void Load(const StreamSource& stream) = 0;
    // A playable stream is likely soon: starts the audio engine off the GUI
    // thread, so that the next Load only opens the stream. An engine that no
    // playable stream used within PlayerSettings::preparedEngineKeep is
    // ended again, off the GUI thread. Returns at once.
    virtual void Prepare() = 0;
    virtual PlayerState State() const = 0;
    virtual QString LastError() const = 0;
    virtual bool EngineStarted() const = 0;
    virtual int Attempts() const = 0;
    // Called on the GUI thread whenever State() changes.
    virtual void OnStateChanged(std::function<void(PlayerState)> callback) = 0;
    // The stream's now-playing title (its ICY StreamTitle), as the server
    // sent it; empty when it sends none or nothing plays.
    virtual QString Title() const = 0;
    // Called on the GUI thread whenever Title() changes.
    virtual void OnTitleChanged(std::function<void(const QString&)> callback) = 0;
    // The engine's volume for the run, 0.0 (silent) to 1.0 (full); kept
    // across streams.
    virtual void SetVolume(double volume) = 0;
    // Keeps the song playing now, from its first second, as a file in the
    // kept-songs folder; `station` is the station's name for the file's
    // name and tags (may be empty). Returns at once with how the press was
    // taken; the outcome comes later (OnKept).
    virtual KeepAnswer Keep(const std::string& station) = 0;
    // Called on the GUI thread when a kept song's file is complete or could
    // not be written.
    virtual void OnKept(std::function<void(const KeepReport&)> callback) = 0;
};

// The player module: what the loader needs to find it and make an engine
// (see platform/modules/ModuleLoader.h). The caller owns the engine; it must
// be destroyed on the GUI thread.
struct PlayerModuleInterface {
    using Engine = PlayerEngine;
    using Factory = PlayerEngine* (*)(const PlayerSettings& settings);
    static constexpr char module[] = "tunelark-player";
    static constexpr char entry[] = "TunelarkPlayerModule";
    static constexpr const char* id = PlayerInterfaceId;
    static constexpr char missing[] = "no player in the module";
};

} // namespace tunelark::platform
