// The player module's entry points: the player browser on libmpv behind the
// PlayerEngine interface that the window's player loads on first use.

#include "platform/modules/ModuleEntry.h"
#include "platform/player/PlayerEngine.h"
#include "platform/player/module/PlayerBrowser.h"

#include <QtGlobal>

#include <utility>

namespace tunelark::platform {
namespace {

class ModulePlayer final : public PlayerEngine {
  public:
    explicit ModulePlayer(const PlayerSettings& settings) : browser_(settings) {}

    void Load(const StreamSource& stream) override { browser_.Load(stream); }
    void Prepare() override { browser_.Prepare(); }
    PlayerState State() const override { return browser_.State(); }
    QString LastError() const override { return browser_.LastError(); }
    bool EngineStarted() const override { return browser_.EngineStarted(); }
    int Attempts() const override { return browser_.Attempts(); }
    void OnStateChanged(std::function<void(PlayerState)> callback) override {
        Hold(stateCallback_, &PlayerBrowser::StateChanged,
             [callback = std::move(callback)](PlayerState state) {
                 if (callback) {
                     callback(state);
                 }
             });
    }
    QString Title() const override { return browser_.Title(); }
    void OnTitleChanged(std::function<void(const QString&)> callback) override {
        Hold(titleCallback_, &PlayerBrowser::TitleChanged,
             [callback = std::move(callback)](const QString& title) {
                 if (callback) {
                     callback(title);
                 }
             });
    }
    void SetVolume(double volume) override { browser_.SetVolume(volume); }
    KeepAnswer Keep(const std::string& station) override { return browser_.Keep(station); }
    void OnKept(std::function<void(const KeepReport&)> callback) override {
        Hold(keptCallback_, &PlayerBrowser::Kept,
             [callback = std::move(callback)](const KeepReport& report) {
                 if (callback) {
                     callback(report);
                 }
             });
    }

  private:
    // Connects `slot` in place of the callback held before: only that one
    // goes, as the browser's signals also drive its own parts (the song
    // recorder hears every title).
    template <typename Signal, typename Slot>
    void Hold(QMetaObject::Connection& held, Signal signal, Slot slot) {
        QObject::disconnect(held);
        held = QObject::connect(&browser_, signal, std::move(slot));
    }

    PlayerBrowser browser_;
    QMetaObject::Connection stateCallback_;
    QMetaObject::Connection titleCallback_;
    QMetaObject::Connection keptCallback_;
};

} // namespace
} // namespace tunelark::platform

namespace {

tunelark::platform::PlayerEngine* CreatePlayer(const tunelark::platform::PlayerSettings& settings) {
    return new tunelark::platform::ModulePlayer(settings);
}

} // namespace

// The module's only exported symbol.
extern "C" Q_DECL_EXPORT const
    tunelark::platform::ModuleEntry<tunelark::platform::PlayerModuleInterface::Factory>
        TunelarkPlayerModule{tunelark::platform::PlayerModuleInterface::id, &CreatePlayer};
