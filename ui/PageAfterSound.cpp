#include "ui/PageAfterSound.h"

#include <utility>

using tunelark::platform::PageHost;
using tunelark::platform::PlayerState;
using tunelark::platform::StreamPlayer;

PageAfterSound::PageAfterSound(PageHost* view, QObject* parent) : QObject(parent), view_(view) {
    longest_.setSingleShot(true);
    longest_.setInterval(LongestWaitMs);
    connect(&longest_, &QTimer::timeout, this, &PageAfterSound::Go);
}

void PageAfterSound::Navigate(StreamPlayer* player, const QString& address) {
    if (!view_) {
        return;
    }
    if (player != player_) {
        disconnect(playerWatch_);
        player_ = player;
        if (player_) {
            playerWatch_ =
                connect(player_, &StreamPlayer::StateChanged, this, [this](PlayerState state) {
                    if (state != PlayerState::Opening) {
                        Go();
                    }
                });
        }
    }
    if (!player_ || player_->State() != PlayerState::Opening) {
        address_.reset();
        longest_.stop();
        view_->Navigate(address);
        return;
    }
    address_ = address;
    viewLoads_ = view_->Loads();
    longest_.start();
}

void PageAfterSound::Go() {
    longest_.stop();
    if (!address_ || !view_) {
        return;
    }
    const QString address = *std::exchange(address_, std::nullopt);
    // Loaded since by someone else (Reload): that load stands.
    if (view_->Loads() == viewLoads_) {
        view_->Navigate(address);
    }
}

void NavigateAfterSound(PageHost& view, StreamPlayer& player, const QString& address) {
    auto* waiter = view.findChild<PageAfterSound*>(QString(), Qt::FindDirectChildrenOnly);
    if (waiter == nullptr) {
        waiter = new PageAfterSound(&view, &view);
    }
    waiter->Navigate(&player, address);
}
