#include "ui/MediaControls.h"

#include "core/Mpris.h"
#include "core/PlayerPage.h"
#include "ui/Functions.h"
#include "ui/Messages.h"
#include "ui/MouseMessage.h"
#include "ui/Unit1.h"

#include <QUrl>

#include <string>

namespace mpris = tunelark::mpris;
using tunelark::platform::MprisHandlers;
using tunelark::platform::MprisService;
using tunelark::platform::PlayerState;

namespace {

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace

MediaControls::MediaControls(TForm1* form) : QObject(form), form_(form) {
    // Every request runs as a window handler does: a failure is reported,
    // never thrown into the bus library.
    const auto handler = [this](auto action) {
        return [this, action] { RunHandler([&] { action(this); }); };
    };
    MprisHandlers handlers;
    handlers.raise = [this] {
        RunHandler([this] {
            form_->TrayMessage(WM_TRAYICON, 0, static_cast<qintptr>(MouseMessage::LeftDown));
        });
    };
    handlers.quit = [this] { RunHandler([this] { form_->ExitButtonClick(form_->ExitButton); }); };
    handlers.play = handler([](MediaControls* self) { self->Play(); });
    handlers.stop = handler([](MediaControls* self) { self->Stop(); });
    handlers.playPause = handler([](MediaControls* self) { self->PlayPause(); });
    handlers.next = handler([](MediaControls* self) { self->Step(1); });
    handlers.previous = handler([](MediaControls* self) { self->Step(-1); });
    handlers.openUri = [this](const QString& uri) { RunHandler([&] { OpenUri(uri); }); };
    handlers.setVolume = [this](double volume) { form_->WebBrowser1->SetVolume(volume); };
    service_ = MprisService::Register(std::move(handlers), nullptr);
    if (!service_) {
        return;
    }
    service_->SetVolume(form_->WebBrowser1->Volume());
    connect(form_->WebBrowser1, &tunelark::platform::StreamPlayer::StateChanged, this,
            [this] { Refresh(); });
    connect(form_->WebBrowser1, &tunelark::platform::StreamPlayer::TitleChanged, this,
            [this] { Refresh(); });
    connect(form_->SenderNamen->model(), &QAbstractItemModel::rowsInserted, this,
            [this] { Refresh(); });
    connect(form_->SenderNamen->model(), &QAbstractItemModel::rowsRemoved, this,
            [this] { Refresh(); });
    connect(form_->SenderNamen->model(), &QAbstractItemModel::modelReset, this,
            [this] { Refresh(); });
    Refresh();
}

MediaControls::~MediaControls() = default;

void MediaControls::Play() {
    int row = form_->SelectedStationIndex();
    if (row < 0) {
        row = form_->LastPlayedStation;
        if (row < 0 || row >= form_->SenderNamen->Count())
            return;
        form_->SenderNamen->SetItemIndex(row);
    }
    form_->SenderNamenDblClick(form_->SenderNamen);
}

void MediaControls::Stop() {
    form_->StopButtonClick(form_->StopButton);
}

void MediaControls::PlayPause() {
    if (form_->WebBrowser1->State() != PlayerState::Idle)
        Stop();
    else
        Play();
}

void MediaControls::Step(int step) {
    const int row =
        mpris::WrapIndex(form_->SelectedStationIndex(), step, form_->SenderNamen->Count());
    if (row < 0)
        return;
    form_->SenderNamen->SetItemIndex(row);
    form_->SenderNamenDblClick(form_->SenderNamen);
}

void MediaControls::OpenUri(const QString& uri) {
    // Percent-encoded, the address is plain ASCII, which the player page
    // takes as it is.
    const QUrl url(uri, QUrl::StrictMode);
    const QByteArray encoded = url.toEncoded();
    if (!url.isValid() ||
        !mpris::IsOpenableUri(std::string_view(encoded.constData(), encoded.size())))
        return;
    OpenStream(std::string_view(encoded.constData(), encoded.size()));
}

void MediaControls::Refresh() {
    if (!service_)
        return;
    const tunelark::platform::StreamPlayer* player = form_->WebBrowser1;
    const QString source = player->Source();
    const QByteArray sourceBytes = source.toUtf8();
    const bool playing =
        player->State() != PlayerState::Idle &&
        tunelark::IsStreamAddress(std::string_view(sourceBytes.constData(), sourceBytes.size()));
    // The station whose stream plays, if it came from the list.
    int station = form_->LastPlayedStation;
    if (station < 0 || station >= form_->SenderNamen->Count() ||
        static_cast<std::size_t>(station) >= form_->SenderUrls.Count() ||
        FromCp1252(form_->SenderUrls.Line(static_cast<std::size_t>(station))) != source)
        station = -1;
    const QString name = station >= 0 ? form_->SenderNamen->Item(station) : QString();
    service_->SetPlaybackStatus(QString::fromLatin1(mpris::PlaybackStatusOf(player->State())));
    service_->SetMetadata(
        mpris::MakeMetadata(playing, station, Utf8(source), Utf8(name), Utf8(player->Title())));
    service_->SetCanGo(form_->SenderNamen->Count() > 0);
}
