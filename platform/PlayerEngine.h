#pragma once

// The player module's interface: what the window's player (StreamPlayer)
// asks of the audio engine once a playable page has come. The module
// (libtunelark-player) implements it on libmpv; nothing here names an engine
// type, so the window links and loads no audio library until first use.

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace tunelark::platform {

// What the player is doing with the page it holds.
enum class PlayerState {
    Idle,    // no page, or a page with nothing playable in it
    Opening, // the engine is connecting to the source or waiting for its first audio
    Playing, // audio flows
    Waiting, // the source dropped or failed; a new attempt is due
};

struct PlayerSettings {
    // Engine options set after the built-in ones, which they may override
    // (tests send the audio to a file with ao=pcm and ao-pcm-file). Never
    // filled from outside input.
    std::vector<std::pair<QByteArray, QByteArray>> engineOptions;
    int firstRetryDelayMs = 500;
    int maxRetryDelayMs = 10000;
    // No audio for this long while playing counts as a dropped stream.
    int stallTimeoutMs = 5000;
    // No audio for this long after starting to connect counts as a failure.
    int openTimeoutMs = 15000;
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
};

// Bumped whenever PlayerEngine, PlayerSettings or the factory change, so that
// a module of another build is refused instead of called.
inline constexpr int PlayerModuleVersion = 1;

// The module's entry points, looked up by name.
using PlayerModuleVersionFunction = int (*)();
// The caller owns the engine; it must be destroyed on the GUI thread.
using CreatePlayerFunction = PlayerEngine* (*)(const PlayerSettings& settings);
// The module's name without the platform's prefix and suffix.
inline constexpr char PlayerModuleName[] = "tunelark-player";
inline constexpr char PlayerModuleVersionSymbol[] = "TunelarkPlayerModuleVersion";
inline constexpr char CreatePlayerSymbol[] = "TunelarkCreatePlayer";

} // namespace tunelark::platform
