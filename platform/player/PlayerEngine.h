#pragma once

// The player module's interface: what the window's player (StreamPlayer)
// asks of the audio engine once a playable page has come. The module
// (libtunelark-player) implements it on libmpv; nothing here names an engine
// type, so the window links and loads no audio library until first use.

#include "core/PlayerRecovery.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace tunelark::platform {

// What the player is doing with the page it holds (see core/PlayerRecovery.h).
using PlayerState = tunelark::PlayerState;

// The recovery's timings (retry delays, stall and open timeouts, the position
// poll and the probe), and the engine's options.
struct PlayerSettings : PlayerRecovery::Settings {
    // Engine options set after the built-in ones, which they may override
    // (tests send the audio to a file with ao=pcm and ao-pcm-file). Never
    // filled from outside input.
    std::vector<std::pair<QByteArray, QByteArray>> engineOptions;
};

class PlayerEngine {
  public:
    virtual ~PlayerEngine() = default;

    // Loads a player page; returns at once.
    virtual void Navigate(const QString& address) = 0;
    virtual PlayerState State() const = 0;
    virtual QString Source() const = 0;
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
    // across pages.
    virtual void SetVolume(double volume) = 0;
};

// Bumped whenever PlayerEngine, PlayerSettings or the factory change, so that
// a module of another build is refused instead of called.
inline constexpr int PlayerModuleVersion = 3;

// The module's entry points, looked up by name.
using PlayerModuleVersionFunction = int (*)();
// The caller owns the engine; it must be destroyed on the GUI thread.
using CreatePlayerFunction = PlayerEngine* (*)(const PlayerSettings& settings);
// The module's name without the platform's prefix and suffix.
inline constexpr char PlayerModuleName[] = "tunelark-player";
inline constexpr char PlayerModuleVersionSymbol[] = "TunelarkPlayerModuleVersion";
inline constexpr char CreatePlayerSymbol[] = "TunelarkCreatePlayer";

} // namespace tunelark::platform
