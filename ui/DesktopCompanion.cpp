#include "ui/DesktopCompanion.h"

#include "core/Codepage.h"
#include "core/StationColumn.h"
#include "core/StreamSource.h"
#include "core/TitleHistory.h"
#include "platform/player/host/StreamPlayer.h"
#include "platform/state/DesktopFilesWriter.h"
#include "ui/Controls.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>

#include <utility>

using tunelark::platform::PlayerState;
using tunelark::platform::StreamPlayer;

namespace {

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The station of the list whose stream the player holds: the row of the
// last double click, while its address is still the one loaded.
int StationOfStream(TForm1& window, const tunelark::StreamSource& stream) {
    const int row = window.LastPlayedStationIndex();
    const tunelark::StationColumn& streams = window.StationStreams();
    if (row < 0 || row >= window.Stations().Count() ||
        static_cast<std::size_t>(row) >= streams.Count() ||
        tunelark::Cp1252ToUtf8(streams.Line(static_cast<std::size_t>(row))) != stream.Source())
        return -1;
    return row;
}

} // namespace

DesktopCompanion::DesktopCompanion(TForm1& window, DesktopSetup setup, QObject* parent)
    : QObject(parent), window_(window), settings_(setup.settings), state_(setup.state),
      writer_(std::make_unique<tunelark::platform::DesktopFilesWriter>(std::move(setup.places),
                                                                       std::move(setup.report))),
      server_(std::move(setup.bus), QLatin1String(AppName), QLatin1String(AppId),
              QLatin1String(AppId)),
      notice_(server_) {
    // The remembered volume first, so that nothing is saved for it.
    StreamPlayer* const player = window_.WebBrowser1;
    player->SetVolume(state_.volume);
    state_.volume = player->Volume();
    level_.volume = state_.volume;
    RestoreStation();

    connect(player, &StreamPlayer::StreamLoaded, this, &DesktopCompanion::StreamLoaded);
    connect(player, &StreamPlayer::StateChanged, this, &DesktopCompanion::StateChanged);
    connect(player, &StreamPlayer::TitleChanged, this, &DesktopCompanion::TitleChanged);
    connect(player, &StreamPlayer::VolumeChanged, this, [this](double volume) {
        // Set from the desktop or a key: the level's mute is the keys' own.
        if (volume != level_.volume)
            level_ = {volume, std::nullopt};
        state_.volume = volume;
        Save();
    });
    connect(&notice_, &tunelark::platform::Notification::actionInvoked, this,
            &DesktopCompanion::notificationAction);
    AddKeys();
}

DesktopCompanion::~DesktopCompanion() = default;

void DesktopCompanion::RestoreStation() {
    if (!state_.station)
        return;
    // The list holds Windows-1252; the remembered station is compared in
    // the list's own bytes, so that a long list is not converted for it.
    const std::optional<std::string> name = tunelark::Utf8ToCp1252(state_.station->name);
    const std::optional<std::string> stream = tunelark::Utf8ToCp1252(state_.station->stream);
    if (!name || !stream)
        return;
    TListBox& stations = window_.Stations();
    const tunelark::StationColumn& streams = window_.StationStreams();
    const std::size_t count = std::min(static_cast<std::size_t>(stations.Count()), streams.Count());
    const std::optional<std::size_t> row = tunelark::FindLastStation(
        {*name, *stream}, count, [&](std::size_t i) -> tunelark::StationKey {
            return {stations.ItemCp1252(static_cast<int>(i)), streams.Line(i)};
        });
    if (!row)
        return;
    const int found = static_cast<int>(*row);
    stations.SetItemIndex(found);
    // Scrolled again once the window shows: before, the list has no size
    // to scroll in.
    connect(&window_, &TForm1::FirstShown, this, [this, found] {
        TListBox& list = window_.Stations();
        if (list.ItemIndex() == found)
            list.scrollTo(list.model()->index(found, 0));
    });
}

void DesktopCompanion::AddKeys() {
    const auto add = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, &window_);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] { RunHandler(action); });
    };
    add(QKeySequence::Copy, [this] {
        const QString text = CopyText();
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    });
    using tunelark::VolumeKey;
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)})
        add(keys, [this] { PressVolumeKey(VolumeKey::Up); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { PressVolumeKey(VolumeKey::Down); });
    add(QKeySequence(Qt::CTRL | Qt::Key_M), [this] { PressVolumeKey(VolumeKey::Mute); });
}

void DesktopCompanion::PressVolumeKey(tunelark::VolumeKey key) {
    const tunelark::VolumeLevel after = tunelark::AfterVolumeKey(level_, key);
    level_ = after;
    // The player tells the desktop and the state (VolumeChanged above).
    window_.WebBrowser1->SetVolume(after.volume);
}

QString DesktopCompanion::CopyText() const {
    return QString::fromStdString(nowPlaying_.CopyText());
}

void DesktopCompanion::SetNotificationActions(
    QList<tunelark::platform::NotificationAction> actions) {
    actions_ = std::move(actions);
}

void DesktopCompanion::Flush() {
    writer_->Flush();
}

void DesktopCompanion::Save() {
    writer_->Save(state_);
}

void DesktopCompanion::StreamLoaded() {
    // Whatever played before has ended.
    Apply(nowPlaying_.Stopped());
    starting_.reset();
    const tunelark::StreamSource& stream = window_.WebBrowser1->Stream();
    if (!stream.Playable())
        return;
    const int row = StationOfStream(window_, stream);
    if (row < 0) {
        // An address from the desktop, not on the list: named by itself,
        // and not remembered.
        starting_ = stream.Source();
        return;
    }
    starting_ = Utf8(window_.Stations().Item(row));
    state_.station = tunelark::LastStation{*starting_, stream.Source()};
    Save();
}

void DesktopCompanion::StateChanged() {
    if (window_.WebBrowser1->State() == PlayerState::Playing)
        StartAnnounced();
}

void DesktopCompanion::StartAnnounced() {
    if (!starting_)
        return;
    const std::string station = std::move(*starting_);
    starting_.reset();
    Apply(nowPlaying_.Started(station, Conditions()));
}

void DesktopCompanion::TitleChanged(const QString& title) {
    // A title can come a moment before the player reports its audio.
    if (!title.isEmpty())
        StartAnnounced();
    Apply(nowPlaying_.TitleChanged(Utf8(title), Conditions()));
}

tunelark::AnnounceConditions DesktopCompanion::Conditions() const {
    return {settings_.notifications, settings_.history, window_.isActiveWindow()};
}

void DesktopCompanion::Apply(const tunelark::NowPlaying::Step& step) {
    if (step.show)
        notice_.Show(*step.show, actions_);
    else if (step.close)
        notice_.Close();
    if (step.keep) {
        writer_->Append(tunelark::HistoryLine(tunelark::platform::LocalHistoryTime(),
                                              nowPlaying_.Station(), *step.keep));
    }
}
