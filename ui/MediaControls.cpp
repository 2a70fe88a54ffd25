/*
 * Connects the desktop's media control service to the window in both directions. Requests from the
 * bus become calls on the window or its player, mostly through the methods below. In return,
 * signals from the player and the station list lead to Refresh(), which reads the current state
 * anew and hands it to the service, so no copy of it is held here. Without a registered service no
 * signal is connected.
 */
#include "ui/MediaControls.h"

#include "core/Mpris.h"
#include "core/StationColumn.h"
#include "core/StreamSource.h"
#include "platform/player/host/StreamPlayer.h"
#include "ui/Controls.h"
#include "ui/Messages.h"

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

MediaControls::MediaControls(MediaWindow& window, QObject* parent)
    : QObject(parent), window_(window) {
    // Every request runs as a window handler does: a failure is reported,
    // never thrown into the bus library.
    const auto handler = [this](auto action) {
        // The outer lambda copies the action because it outlives this constructor; the inner one
        // may capture by reference because RunHandler calls it before returning.
        return [this, action] { RunHandler([&] { action(this); }); };
    };
    MprisHandlers handlers;
    handlers.raise = [this] { RunHandler([this] { window_.ShowOnTop(); }); };
    handlers.quit = [this] { RunHandler([this] { window_.Quit(); }); };
    handlers.play = handler([](MediaControls* self) { self->Play(); });
    handlers.stop = handler([](MediaControls* self) { self->Stop(); });
    handlers.playPause = handler([](MediaControls* self) { self->PlayPause(); });
    handlers.next = handler([](MediaControls* self) { self->Step(1); });
    handlers.previous = handler([](MediaControls* self) { self->Step(-1); });
    handlers.openUri = [this](const QByteArray& address) {
        // The view borrows the byte array's storage, so it is valid only during this call.
        RunHandler(
            [&] { window_.PlayStream(std::string_view(address.constData(), address.size())); });
    };
    handlers.setVolume = [this](double volume) { window_.Player().SetVolume(volume); };
    service_ = MprisService::Register(std::move(handlers), nullptr);
    if (!service_) {
        return;
    }
    tunelark::platform::StreamPlayer* const player = &window_.Player();
    // Pushed once by hand, since the VolumeChanged connection below carries only later changes.
    service_->SetVolume(player->Volume());
    connect(player, &tunelark::platform::StreamPlayer::StateChanged, this, [this] { Refresh(); });
    connect(player, &tunelark::platform::StreamPlayer::TitleChanged, this, [this] { Refresh(); });
    // A volume set elsewhere (the window's keys, the state at start) is
    // the desktop's news too.
    connect(player, &tunelark::platform::StreamPlayer::VolumeChanged, service_.get(),
            &MprisService::SetVolume);
    const QAbstractItemModel* const stations = window_.Stations().model();
    // Adding or removing rows can change whether there is a station to go to, and which row the
    // loaded stream belongs to.
    connect(stations, &QAbstractItemModel::rowsInserted, this, [this] { Refresh(); });
    connect(stations, &QAbstractItemModel::rowsRemoved, this, [this] { Refresh(); });
    connect(stations, &QAbstractItemModel::modelReset, this, [this] { Refresh(); });
    Refresh();
}

MediaControls::~MediaControls() = default;

void MediaControls::Play() {
    int row = window_.Stations().ItemIndex();
    // With nothing selected, the last played row serves instead, but it may lie past the end of a
    // list that has shrunk: row 4 remembered with three rows left plays nothing.
    if (row < 0) {
        row = window_.LastPlayedStationIndex();
        if (row < 0 || row >= window_.Stations().Count())
            return;
    }
    window_.PlayStation(row);
}

void MediaControls::Stop() {
    window_.StopPlaying();
}

void MediaControls::PlayPause() {
    // Anything but Idle counts as playing, so a press while the player connects or waits to retry
    // stops it instead of starting a station again.
    if (window_.Player().State() != PlayerState::Idle)
        Stop();
    else
        Play();
}

void MediaControls::Step(int step) {
    const TListBox& stations = window_.Stations();
    // Counts from the selected row, not the one playing. PlayStation selects the row it plays, so
    // repeated presses move on: with five stations and row 4 selected, a step of 1 leads to row 0.
    // A negative result means there is no row to play.
    const int row = mpris::WrapIndex(stations.ItemIndex(), step, stations.Count());
    if (row < 0)
        return;
    window_.PlayStation(row);
}

void MediaControls::OpenUri(const QString& uri) {
    if (const auto address = tunelark::platform::OpenableAddress(uri))
        window_.PlayStream(std::string_view(address->constData(), address->size()));
}

void MediaControls::Refresh() {
    if (!service_)
        return;
    const tunelark::platform::StreamPlayer* player = &window_.Player();
    const tunelark::StreamSource& stream = player->Stream();
    const QString source = QString::fromStdString(stream.Source());
    // What the player holds plays (or connects, or waits to retry) while it
    // is busy with a source that it may play.
    const bool playing = stream.Playable() && player->State() != PlayerState::Idle;
    // The station whose stream plays, if it came from the list.
    const TListBox& stations = window_.Stations();
    const tunelark::StationColumn& streams = window_.StationStreams();
    // The remembered row counts only while its address is still the one loaded. If row 2 was
    // double-clicked and the desktop then opened another address, the texts differ, station
    // becomes -1 and the name stays empty. The bounds are tested first because names and addresses
    // are separate lists, and Line() is read only for a row within both.
    int station = window_.LastPlayedStationIndex();
    if (station < 0 || station >= stations.Count() ||
        static_cast<std::size_t>(station) >= streams.Count() ||
        FromCp1252(streams.Line(static_cast<std::size_t>(station))) != source)
        station = -1;
    const QString name = station >= 0 ? stations.Item(station) : QString();
    service_->SetPlaybackStatus(mpris::PlaybackStatusOf(player->State()));
    service_->SetMetadata(
        mpris::MakeMetadata(playing, station, stream.Source(), Utf8(name), Utf8(player->Title())));
    // Depends on the list alone, so Next and Previous stay available while nothing plays.
    service_->SetCanGo(stations.Count() > 0);
}
