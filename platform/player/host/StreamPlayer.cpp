/*
 * Holds the current stream, volume and failure handler on the window's side and passes them to an
 * engine that is made on first need. Until then the getters give idle or empty answers, and
 * Navigate and SetVolume only store what they are given. LoadEngine is the one place where an
 * engine is made and its callbacks become this object's signals.
 */
#include "platform/player/host/StreamPlayer.h"

#include "core/PlayerPage.h"
#include "platform/modules/ModuleLoader.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace tunelark::platform {

StreamPlayer::StreamPlayer(QObject* parent) : StreamPlayer(PlayerSettings{}, parent) {}

StreamPlayer::StreamPlayer(PlayerSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

StreamPlayer::~StreamPlayer() = default;

void StreamPlayer::Navigate(const QString& address) {
    // The view handed to ReadPlayerPage points into these bytes, so they need a name that lives
    // through the call.
    const QByteArray page = address.toUtf8();
    stream_ = ReadPlayerPage(std::string_view(page.constData(), page.size()));
    emit StreamLoaded();
    // Without an engine, only a playable stream is a reason to load one. With an engine, an
    // unplayable stream goes to Load too, since that is what ends the previous one.
    if (!engine_ && (!stream_.Playable() || !LoadEngine(failureHandler_))) {
        return;
    }
    engine_->Load(stream_);
}

void StreamPlayer::Prepare() {
    if (engine_) {
        engine_->Prepare();
        return;
    }
    // A Navigate may make the engine before this callback runs, so the callback looks at engine_
    // again instead of replacing one that plays.
    EngineModule::Preload<PlayerModuleInterface>(this, [this] {
        // A module that cannot serve is reported when something is to play,
        // not at a press.
        if (engine_ || LoadEngine({})) {
            engine_->Prepare();
        }
    });
}

bool StreamPlayer::LoadEngine(const std::function<void(const QString&)>& onFailure) {
    engine_ = EngineModule::Create<PlayerModuleInterface>(onFailure, settings_);
    if (!engine_) {
        return false;
    }
    engine_->OnStateChanged([this](PlayerState state) { emit StateChanged(state); });
    engine_->OnTitleChanged([this](const QString& title) { emit TitleChanged(title); });
    engine_->OnKept([this](const KeepReport& report) { emit Kept(report); });
    // A volume set before the engine existed was only stored, and reaches it here, ahead of any
    // Load.
    engine_->SetVolume(volume_);
    return true;
}

PlayerState StreamPlayer::State() const {
    return engine_ ? engine_->State() : PlayerState::Idle;
}

QString StreamPlayer::Source() const {
    return QString::fromStdString(stream_.Source());
}

QString StreamPlayer::LastError() const {
    return engine_ ? engine_->LastError() : QString();
}

bool StreamPlayer::EngineStarted() const {
    return engine_ && engine_->EngineStarted();
}

int StreamPlayer::Attempts() const {
    return engine_ ? engine_->Attempts() : 0;
}

QString StreamPlayer::Title() const {
    return engine_ ? engine_->Title() : QString();
}

void StreamPlayer::SetVolume(double volume) {
    // clamp hands a NaN through unchanged, so testing afterwards still catches it. At full volume,
    // 1.4 becomes 1.0, equals volume_ and emits nothing.
    const double clamped = std::clamp(volume, 0.0, 1.0);
    if (std::isnan(clamped) || clamped == volume_) {
        return;
    }
    volume_ = clamped;
    if (engine_) {
        engine_->SetVolume(volume_);
    }
    emit VolumeChanged(volume_);
}

KeepAnswer StreamPlayer::Keep(const QString& station) {
    return engine_ ? engine_->Keep(station.toStdString()) : KeepAnswer::NothingPlaying;
}

void StreamPlayer::SetFailureHandler(std::function<void(const QString&)> handler) {
    failureHandler_ = std::move(handler);
}

} // namespace tunelark::platform
