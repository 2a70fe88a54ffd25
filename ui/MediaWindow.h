#pragma once

// What the desktop's media controls ask of the window: its player, its
// station list, and the paths of its own clicks. The window implements it,
// so that a request from the desktop does what the same click would; the
// media controls see nothing else of the window.

#include <string_view>

class TListBox;

namespace tunelark {
class StationColumn;
namespace platform {
class StreamPlayer;
} // namespace platform
} // namespace tunelark

class MediaWindow {
  public:
    // The player whose state, source and title the desktop is told.
    virtual tunelark::platform::StreamPlayer& Player() = 0;
    // The station names, followed for the desktop's Next and Previous.
    virtual TListBox& Stations() = 0;
    // The row of the station last played by a double click; -1 before.
    virtual int LastPlayedStationIndex() const = 0;
    // The stream addresses (Windows-1252), one line per station.
    virtual const tunelark::StationColumn& StationStreams() const = 0;

    // Selects station `row` and plays it as a double click on it does.
    virtual void PlayStation(int row) = 0;
    // As a click on the "Stop" label.
    virtual void StopPlaying() = 0;
    // Plays a stream address that is not on the list (ASCII).
    virtual void PlayStream(std::string_view url) = 0;
    // Visible, not minimised and on top of the other windows, as after a
    // left click on the tray icon.
    virtual void ShowOnTop() = 0;
    // As a click on the "x" label.
    virtual void Quit() = 0;

  protected:
    MediaWindow() = default;
    ~MediaWindow() = default;
    MediaWindow(const MediaWindow&) = delete;
    MediaWindow& operator=(const MediaWindow&) = delete;
};
