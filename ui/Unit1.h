#pragma once

// The program's one window, TForm1, and the globals that live between its
// events. Names follow the program's vocabulary: controls are named after
// their role, handlers are the control's name plus the event's.

#include "core/Explode.h"
#include "core/LineList.h"
#include "core/StationColumn.h"
#include "core/StationListLocation.h"
#include "platform/desktop/AsyncRunner.h"
#include "platform/desktop/MouseInput.h"
#include "platform/http/host/HttpClient.h"
#include "platform/pageview/host/PageHost.h"
#include "platform/player/host/StreamPlayer.h"
#include "ui/Controls.h"
#include "ui/MediaWindow.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QProgressBar>
#include <QRadioButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

namespace tunelark::platform {
class MouseFilter;
class TrayIcon;
} // namespace tunelark::platform

class KeepControl;
class MediaControls;
class TForm1;

// The main window; set before its construction runs, cleared when it goes.
extern TForm1* Form1;
// The installed mouse filter that blocks the browsers' context menus;
// nullptr while none is installed.
extern tunelark::platform::MouseFilter* MouseHook;
// Tip of the tray icon (Windows-1252); empty until start-up has read the list.
extern std::string TrayTip;
// Address of the station page last chosen (Windows-1252).
extern std::string CurrentWebpage;
// Insert the ad text at the next top-level completion in the page view.
extern bool AdsPending;

using tunelark::Explode;
using tunelark::TStringDynArray;

// The twelve lines of ad HTML the ad lines start with, each ending in CR LF.
// They point only at the program's own web site.
extern const std::string DefaultAdText;

// The one-line freeware notice of the window.
QString FreewareNotice();

// Where the window reads and keeps its station list, and where the Update
// label asks for a new one. The program's entry finds them (the list beside
// the executable while its folder is writable, else the per-user list under
// XDG_DATA_HOME with the shipped one to fall back on: docs/install.md; the
// address on the program's web site); tests give their own.
struct WindowPlaces {
    // Where the start-up load reads and where the update stores.
    tunelark::StationListPlaces stationList;
    // The address the Update label downloads the station list from.
    std::string updateAddress;
};

// Loads the window's pictures and icon into the resource system; safe to
// call more than once.
void InitArtwork();
// The application icon (32 x 32, with alpha).
QIcon ApplicationIcon();

class TForm1 : public QWidget, public MediaWindow {
    Q_OBJECT

  public:
    // Outer sizes: the width never changes; the start-up height shows
    // everything down to the freeware notice, the full one adds the page view.
    static constexpr int OuterWidth = 491;
    static constexpr int StartupHeight = 282;
    static constexpr int FullHeight = 466;
    static constexpr int BorderWidth = 1;
    static constexpr QColor WindowColour{44, 202, 26};

    explicit TForm1(WindowPlaces places, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's controls and the lists behind them; the line lists and
    // station columns are storage the window owns, never on screen.
    tunelark::platform::StreamPlayer* WebBrowser1 = nullptr;
    TListBox* SenderNamen = nullptr;
    tunelark::StationColumn SenderUrls;
    tunelark::platform::HttpClient IdHTTP1;
    tunelark::LineList UpdateLog;
    tunelark::LineList DeCryptUpdateLog;
    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;
    TLabel* UpdateButton = nullptr;
    TLabel* StopButton = nullptr;
    TLabel* ExitButton = nullptr;
    TLabel* MoveButton = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* copyrighttext = nullptr;
    TImage* PayPalDonate = nullptr;
    TLabel* AddStationButton = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* TrayButton = nullptr;
    tunelark::StationColumn SenderWebpages;
    tunelark::platform::PageHost* testbrowser = nullptr;
    QRadioButton* ShowWebPageYes = nullptr;
    TLabel* Label1 = nullptr;
    QRadioButton* ShowWebPageNo = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    tunelark::LineList showads;
    TImage* Image3 = nullptr;
    TLabel* ReloadButton = nullptr;
    TLabel* percent = nullptr;
    TImage* Image4 = nullptr;
    TLabel* ActualVersion = nullptr;
    // The row of the station last played by a double click; -1 before.
    int LastPlayedStation = -1;
    // The desktop's media controls; they do nothing without a session bus.
    MediaControls* DesktopControls = nullptr;
    // "Keep" (Ctrl+S, and the running program's "keep" action).
    KeepControl* SongKeep = nullptr;

    // Event handlers.
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void SenderNamenDblClick(QObject* Sender);
    void UpdateButtonClick(QObject* Sender);
    void StopButtonClick(QObject* Sender);
    void MoveButtonMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                             int X, int Y);
    // The keyboard's "Move": while "Move" has the focus, the arrow keys move
    // the window, 10 pixels a press (1 with Ctrl). Space and Enter on "Move"
    // do nothing more: its click is a drag, which a key cannot do.
    void MoveButtonKeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift);
    void copyrighttextClick(QObject* Sender);
    void PayPalDonateClick(QObject* Sender);
    void AddStationButtonClick(QObject* Sender);
    void TrayButtonClick(QObject* Sender);
    void ExitButtonClick(QObject* Sender);
    void ShowWebPageNoClick(QObject* Sender);
    void ShowWebPageYesClick(QObject* Sender);
    void testbrowserProgressChange(QObject* Sender, int Progress, int ProgressMax);
    void testbrowserDocumentComplete(QObject* Sender, bool TopLevel, const QUrl& URL);
    void ReloadButtonClick(QObject* Sender);

    // The start-up load of the station list file; false when the file could
    // not be read (the user has then been told).
    bool LoadStationList();
    // Appends the ad lines and the stations of the deciphered lines.
    void FillStationLists();
    // Appends station names (Windows-1252) to the list box, in order.
    void AppendStationNames(const tunelark::StationColumn& names);
    // Index of the selected station, -1 when none is selected.
    int SelectedStationIndex() const;
    // What the desktop's media controls ask of the window (MediaWindow):
    // the paths of its own handlers.
    tunelark::platform::StreamPlayer& Player() override { return *WebBrowser1; }
    TListBox& Stations() override { return *SenderNamen; }
    int LastPlayedStationIndex() const override { return LastPlayedStation; }
    const tunelark::StationColumn& StationStreams() const override { return SenderUrls; }
    void PlayStation(int row) override;
    void StopPlaying() override;
    void PlayStream(std::string_view url) override;
    void ShowOnTop() override;
    void Quit() override;

    // Sets the outer height; the width stays OuterWidth.
    void SetOuterHeight(int height);
    // The area inside the 1-pixel border that every control is placed on.
    QWidget* ClientArea() const { return client_; }
    // The window's actions (labels and the donate picture that work as
    // buttons) in the order they stand on screen: the header from left to
    // right, the donate picture, "Reload".
    const std::vector<QWidget*>& Actions() const { return actions_; }
    // The accessible name of the donate picture and of the progress bar.
    static QString DonateName();
    static QString ProgressName();

  signals:
    // The window was closed; the program ends when this comes from Form1.
    void Closed();
    // The window has been shown for the first time and is centred.
    void FirstShown();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A press on the window itself (between controls) ends the keyboard's
    // focus indication, as a press on any control does.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // Tests reach TrayMessage through it, as the tray host does.
    friend struct TForm1TestAccess;

    tunelark::platform::TrayIcon* TrayIconData = nullptr;
    // The tray icon's report: the mouse input over the icon.
    void TrayMessage(tunelark::platform::MouseInput Mouse);

    void CreateControls();
    void FitClientArea();
    void ConnectHandlers();
    void InstallMouseHook();
    void RemoveMouseHook();
    void AddTrayIcon();
    void DeleteTrayIcon();

    void MakeKeyboardReachable();

    // Given at construction; the same for the whole life of the window.
    const WindowPlaces places_;
    QWidget* client_ = nullptr;
    std::vector<QWidget*> actions_;
    bool shownOnce_ = false;
    // Runs the list update off the GUI thread. Declared last so that it is
    // destroyed first: it cancels and waits for a running update, which
    // uses IdHTTP1.
    tunelark::platform::AsyncRunner updateRunner_{this};
};
