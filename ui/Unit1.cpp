#include "ui/Unit1.h"

#include "TunelarkConfig.h"
#include "core/ListUpdate.h"
#include "core/Progress.h"
#include "core/StationList.h"
#include "platform/desktop/MouseFilter.h"
#include "platform/desktop/TrayIcon.h"
#include "platform/desktop/WindowMove.h"
#include "platform/player/host/StreamPlayer.h"
#include "platform/store/StationListLocation.h"
#include "ui/Functions.h"
#include "ui/KeepControl.h"
#include "ui/MediaControls.h"
#include "ui/Messages.h"
#include "ui/PageAfterSound.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include <array>
#include <stdexcept>
#include <utility>

TForm1* Form1 = nullptr;
tunelark::platform::MouseFilter* MouseHook = nullptr;
std::string TrayTip;
std::string CurrentWebpage;
bool AdsPending = false;

namespace {

std::string MakeDefaultAdText() {
    const std::string site = std::string("http://") + tunelark::config::SiteHost;
    const std::array<std::string, 12> lines = {
        "<script type=\"text/javascript\"><!--",
        "document.write('<scr'+'ipt type=\"text/javascript\" src=\"" + site +
            "/ads/show.js\"></scr'+'ipt>');",
        "//--></script>",
        "",
        "<!-- Tunelark visit counter -->",
        "<a href=\"" + site +
            "/counter/\" target=\"_blank\" style=\"font-size:9px\">visitor counter</a>",
        "<script type=\"text/javascript\" src=\"" + site + "/counter/count.js\"></script>",
        "",
        "<noscript><a href=\"" + site + "/counter/\" target=\"_blank\"><img src=\"" + site +
            "/counter/visit.gif\" alt=\"\" border=\"0\"></a>",
        "<a href=\"" + site + "/ads/\" target=\"_blank\"><img src=\"" + site +
            "/ads/banner88x31.gif\" width=\"88\" height=\"31\" alt=\"\" border=\"0\"></a>",
        "</noscript>",
        "<!-- Tunelark visit counter -->",
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

QFont TahomaFont(int pixelSize, bool bold) {
    QFont font;
    // Tahoma first; where it is missing, faces of similar width.
    font.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void Place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
}

// A label at its place; its size then follows its text.
TLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& text,
                  const QFont& font) {
    auto* label = new TLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->move(left, top);
    label->setText(text);
    return label;
}

TImage* MakeImage(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const char* picture) {
    auto* image = new TImage(parent);
    image->setObjectName(QLatin1String(name));
    Place(image, left, top, width, height);
    const QString file = QStringLiteral(":/tunelark/") + QLatin1String(picture);
    image->SetPicture(QPixmap(file));
    // name@2x.ext beside name.ext, drawn from the same artwork at twice the size.
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    image->SetSharpPictureFile(file.left(dot) + QStringLiteral("@2x") + file.mid(dot));
    return image;
}

// Of a group of radio buttons only the checked one is reached by Tab; a click
// still focuses any of them.
void TabOnlyWhenChecked(QRadioButton* button) {
    const auto follow = [button](bool checked) {
        button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
    };
    follow(button->isChecked());
    QObject::connect(button, &QRadioButton::toggled, button, follow);
}

void SetTextColour(QWidget* control, const QColor& colour) {
    QPalette colours = control->palette();
    colours.setColor(QPalette::WindowText, colour);
    control->setPalette(colours);
}

// Connects a control's event to a handler of the window. An error escaping
// the handler goes to the general error report.
template <typename Sender, typename Signal, typename... Args>
void Bind(TForm1* form, Sender* sender, Signal signal, void (TForm1::*handler)(Args...)) {
    QObject::connect(sender, signal, form, [form, handler](Args... args) {
        RunHandler([&] { (form->*handler)(args...); });
    });
}

} // namespace

const std::string DefaultAdText = MakeDefaultAdText();

QString FreewareNotice() {
    return QStringLiteral("Tunelark is freeware: use it free of charge and share it with other "
                          "people! \u00A9 2026 the Tunelark authors");
}

QIcon ApplicationIcon() {
    InitArtwork();
    // Every size a tray host or window list asks for, drawn from the SVG
    // source, so that none is scaled from another.
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/tunelark/tunelark-%1.png").arg(size), QSize(size, size));
    return icon;
}

void InitArtwork() {
    static const bool done = [] {
        Q_INIT_RESOURCE(artwork);
        return true;
    }();
    (void)done;
}

TForm1::TForm1(WindowPlaces places, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), places_(std::move(places)) {
    Form1 = this;
    InitArtwork();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tunelark"));
    setWindowIcon(ApplicationIcon());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, WindowColour);
    setPalette(colours);
    setAutoFillBackground(true);
    setFont(TahomaFont(11, false));

    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("ClientArea"));
    SetOuterHeight(FullHeight);
    showads.SetText(DefaultAdText);

    CreateControls();
    ConnectHandlers();
    RunHandler([this] { FormCreate(this); });
    DesktopControls = new MediaControls(*this, this);
    SongKeep = new KeepControl(*this, *this, this);
}

TForm1::~TForm1() {
    hide();
    RunHandler([this] { FormDestroy(this); });
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateControls() {
    QWidget* const c = client_;
    const QFont bold13 = TahomaFont(13, true);
    const QFont regular13 = TahomaFont(13, false);
    const QFont small9 = TahomaFont(9, false);
    const QFont window11 = TahomaFont(11, false);

    // Pictures and labels, in this order: each lies over the earlier ones.
    Image1 = MakeImage(c, "Image1", 0, 200, 489, 81, "pictureA.jpg");
    Image2 = MakeImage(c, "Image2", -8, 0, 497, 65, "pictureB.jpg");
    UpdateButton = MakeLabel(c, "UpdateButton", 72, 16, QStringLiteral("Update"), bold13);
    StopButton = MakeLabel(c, "StopButton", 128, 16, QStringLiteral("Stop"), bold13);
    ExitButton = MakeLabel(c, "ExitButton", 472, 16, QStringLiteral("x"), bold13);
    MoveButton = MakeLabel(c, "MoveButton", 288, 16, QStringLiteral("Move"), bold13);
    Label4 = MakeLabel(c, "Label4", 144, 208,
                       QStringLiteral("If you like this program, please donate!"), window11);
    copyrighttext = MakeLabel(c, "copyrighttext", 32, 264, FreewareNotice(), small9);
    copyrighttext->setCursor(Qt::PointingHandCursor);
    PayPalDonate = MakeImage(c, "PayPalDonate", 208, 226, 65, 33, "pictureE.jpg");
    PayPalDonate->setCursor(Qt::PointingHandCursor);
    AddStationButton =
        MakeLabel(c, "AddStationButton", 168, 16, QStringLiteral("Add New Station"), bold13);
    Label7 = MakeLabel(c, "Label7", 32, 72,
                       QStringLiteral("Just double click on a radio station to listen! Don't "
                                      "forget to turn on your loudspeakers ;)"),
                       window11);
    Label7->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetTextColour(Label7, Qt::black);
    TrayButton = MakeLabel(c, "TrayButton", 424, 16, QStringLiteral("Tray"), bold13);
    Label1 = MakeLabel(c, "Label1", 8, 176,
                       QStringLiteral("Show current webpage of this Radio Station:"), window11);
    Label1->SetOpaque(true);
    Image3 = MakeImage(c, "Image3", 0, 280, 489, 17, "pictureC.jpg");
    ReloadButton = MakeLabel(c, "ReloadButton", 16, 280, QStringLiteral("Reload"), regular13);
    percent = MakeLabel(c, "percent", 448, 281, QStringLiteral("---"), window11);
    Image4 = MakeImage(c, "Image4", -8, 296, 497, 121, "pictureD.jpg");
    ActualVersion = MakeLabel(c, "ActualVersion", 80, 40, QStringLiteral("ActualVersion"), bold13);
    SetTextColour(ActualVersion, Qt::white);

    // Windowed controls lie above every picture and label.
    WebBrowser1 = new tunelark::platform::StreamPlayer(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // An engine module that cannot be loaded leaves its step undone; the
    // user hears why once, from the general error report.
    WebBrowser1->SetFailureHandler([](const QString& reason) { ReportError(reason); });

    SenderNamen = new TListBox(c);
    SenderNamen->setObjectName(QStringLiteral("SenderNamen"));
    SenderNamen->setFont(window11);
    Place(SenderNamen, 8, 88, 473, 81);

    testbrowser = new tunelark::platform::PageHost(c);
    testbrowser->setObjectName(QStringLiteral("testbrowser"));
    testbrowser->SetFailureHandler([](const QString& reason) { ReportError(reason); });
    Place(testbrowser, 8, 304, 473, 153);

    ShowWebPageYes = new QRadioButton(QStringLiteral("Yes"), c);
    ShowWebPageYes->setObjectName(QStringLiteral("ShowWebPageYes"));
    Place(ShowWebPageYes, 240, 176, 65, 17);

    ShowWebPageNo = new QRadioButton(QStringLiteral("No"), c);
    ShowWebPageNo->setObjectName(QStringLiteral("ShowWebPageNo"));
    Place(ShowWebPageNo, 328, 176, 65, 17);
    ShowWebPageNo->setChecked(true);
    TabOnlyWhenChecked(ShowWebPageYes);
    TabOnlyWhenChecked(ShowWebPageNo);

    ProgressBar1 = new QProgressBar(c);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    Place(ProgressBar1, 88, 280, 337, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setOrientation(Qt::Horizontal);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);

    TrayIconData = new tunelark::platform::TrayIcon(this);
    TrayIconData->setObjectName(QStringLiteral("TrayIconData"));

    MakeKeyboardReachable();
}

QString TForm1::DonateName() {
    return QStringLiteral("Donate");
}

QString TForm1::ProgressName() {
    return QStringLiteral("Webpage loading progress");
}

void TForm1::MakeKeyboardReachable() {
    // The labels and the picture that work as buttons (docs/keyboard.md).
    actions_ = {UpdateButton, StopButton, AddStationButton, MoveButton,
                TrayButton,   ExitButton, PayPalDonate,     ReloadButton};
    for (QWidget* action : actions_)
        ActionControlOf(action)->MakeAction();
    PayPalDonate->setAccessibleName(DonateName());
    PayPalDonate->setAccessibleDescription(
        QStringLiteral("Opens the donation page in your web browser"));
    ProgressBar1->setAccessibleName(ProgressName());
    ShowWebPageYes->setAccessibleDescription(Label1->text());
    ShowWebPageNo->setAccessibleDescription(Label1->text());

    // Tab's round in the order the controls stand on screen: the header from
    // left to right, the list, "Yes"/"No", the donate picture, "Reload" and
    // the page view, then round to the header. The round is entered at the
    // list, which has the focus when the window first becomes active.
    const std::vector<QWidget*> round = {
        SenderNamen,  ShowWebPageYes, ShowWebPageNo,    PayPalDonate, ReloadButton, testbrowser,
        UpdateButton, StopButton,     AddStationButton, MoveButton,   TrayButton,   ExitButton};
    for (std::size_t i = 1; i < round.size(); ++i)
        setTabOrder(round[i - 1], round[i]);
    SenderNamen->setFocus(Qt::OtherFocusReason);
}

void TForm1::ConnectHandlers() {
    Bind(this, SenderNamen, &TListBox::DblClick, &TForm1::SenderNamenDblClick);
    // The player module is mapped while the double click is still under
    // way, so that the play does not wait for the loader.
    connect(SenderNamen, &TListBox::Touched, this, [this] {
        if (WebBrowser1)
            WebBrowser1->Prepare();
    });
    Bind(this, UpdateButton, &TLabel::Click, &TForm1::UpdateButtonClick);
    Bind(this, StopButton, &TLabel::Click, &TForm1::StopButtonClick);
    Bind(this, MoveButton, &TLabel::MouseDown, &TForm1::MoveButtonMouseDown);
    Bind(this, MoveButton, &TLabel::KeyDown, &TForm1::MoveButtonKeyDown);
    Bind(this, copyrighttext, &TLabel::Click, &TForm1::copyrighttextClick);
    Bind(this, PayPalDonate, &TImage::Click, &TForm1::PayPalDonateClick);
    Bind(this, AddStationButton, &TLabel::Click, &TForm1::AddStationButtonClick);
    Bind(this, TrayButton, &TLabel::Click, &TForm1::TrayButtonClick);
    Bind(this, ExitButton, &TLabel::Click, &TForm1::ExitButtonClick);
    updateRunner_.KeepInputOpen(ExitButton);
    Bind(this, ReloadButton, &TLabel::Click, &TForm1::ReloadButtonClick);
    // The page view reports progress in percent; the handler takes it as
    // progress out of a maximum.
    QObject::connect(testbrowser, &tunelark::platform::PageHost::LoadProgress, this,
                     [this](int percent) {
                         RunHandler([&] { testbrowserProgressChange(testbrowser, percent, 100); });
                     });
    QObject::connect(testbrowser, &tunelark::platform::PageHost::DocumentComplete, this,
                     [this](bool topLevel, const QUrl& address) {
                         RunHandler(
                             [&] { testbrowserDocumentComplete(testbrowser, topLevel, address); });
                     });
    // A radio button's click event comes only when it becomes checked.
    QObject::connect(ShowWebPageNo, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            RunHandler([this] { ShowWebPageNoClick(ShowWebPageNo); });
    });
    QObject::connect(ShowWebPageYes, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            RunHandler([this] { ShowWebPageYesClick(ShowWebPageYes); });
    });
}

void TForm1::SetOuterHeight(int height) {
    setFixedSize(OuterWidth, height);
    // A hidden window gets its resize event only when shown; the controls'
    // area follows at once.
    FitClientArea();
}

void TForm1::FitClientArea() {
    client_->setGeometry(BorderWidth, BorderWidth, width() - 2 * BorderWidth,
                         height() - 2 * BorderWidth);
    // An action below the bottom edge ("Reload" at the start-up height) is
    // out of Tab's reach until the window shows it.
    for (QWidget* action : actions_)
        ActionControlOf(action)->SetReachable(client_->rect().intersects(action->geometry()));
}

void TForm1::mousePressEvent(QMouseEvent* event) {
    MouseUsedIn(this);
    QWidget::mousePressEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    FitClientArea();
    QWidget::resizeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        // Centred on the whole desktop (all screens) by the size it has now.
        if (const QScreen* desktop = screen()) {
            const QRect area = desktop->virtualGeometry();
            move(area.left() + (area.width() - width()) / 2,
                 area.top() + (area.height() - height()) / 2);
        }
        QWidget::showEvent(event);
        emit FirstShown();
        return;
    }
    QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    event->accept();
    emit Closed();
}

bool TForm1::LoadStationList() {
    std::string version;
    tunelark::StationColumn names;
    const tunelark::StationTargets targets{showads, names, SenderUrls, SenderWebpages};
    // A per-user list that cannot be used gives way to the shipped one, with
    // a note on standard error. The file is read and deciphered once: the
    // load takes what was read.
    tunelark::StartupList list =
        tunelark::platform::ReadStartupStationList(places_.stationList, tunelark::config::ListKey);
    const bool read = tunelark::LoadStationList(
        std::move(list.read), [](std::string_view text) { ShowMessage(text); }, DeCryptUpdateLog,
        version, targets);
    if (read)
        ActualVersion->SetCaption(version);
    AppendStationNames(names);
    return read;
}

void TForm1::FillStationLists() {
    tunelark::StationColumn names;
    tunelark::FillStationLists(
        DeCryptUpdateLog, tunelark::StationTargets{showads, names, SenderUrls, SenderWebpages});
    AppendStationNames(names);
}

void TForm1::AppendStationNames(const tunelark::StationColumn& names) {
    SenderNamen->AppendItems(names);
}

int TForm1::SelectedStationIndex() const {
    return SenderNamen->ItemIndex();
}

void TForm1::FormCreate(QObject*) {
    SetOuterHeight(StartupHeight);
    percent->setText(QStringLiteral("0 %"));
    ActualVersion->setText(QStringLiteral("No Tunelark.dll found, pls update!"));
    if (!LoadStationList())
        return;
    TrayTip = "Wavecrest is active :D";
    InstallMouseHook();
    AddTrayIcon();
}

void TForm1::FormDestroy(QObject*) {
    RemoveMouseHook();
    DeleteTrayIcon();
}

void TForm1::InstallMouseHook() {
    MouseHook = tunelark::platform::InstallMouseFilter(MouseProc);
}

void TForm1::RemoveMouseHook() {
    if (MouseHook != nullptr) {
        tunelark::platform::RemoveMouseFilter(MouseHook);
        MouseHook = nullptr;
    }
}

void TForm1::AddTrayIcon() {
    // The tray icon's clicks reach TrayMessage with the mouse input over the
    // icon.
    TrayIconData->Fill(
        ApplicationIcon(), FromCp1252(TrayTip),
        [this](tunelark::platform::MouseInput input) { RunHandler([&] { TrayMessage(input); }); });
    TrayIconData->Add();
}

void TForm1::DeleteTrayIcon() {
    TrayIconData->Delete();
}

void TForm1::TrayMessage(tunelark::platform::MouseInput Mouse) {
    using tunelark::platform::MouseInput;
    switch (Mouse) {
    case MouseInput::LeftDown:
        ShowOnTop();
        break;
    case MouseInput::RightDown:
        hide();
        break;
    default:
        break;
    }
}

void TForm1::ShowOnTop() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::PlayStation(int row) {
    if (SelectedStationIndex() != row)
        SenderNamen->SetItemIndex(row);
    SenderNamenDblClick(SenderNamen);
}

void TForm1::StopPlaying() {
    StopButtonClick(StopButton);
}

void TForm1::PlayStream(std::string_view url) {
    OpenStream(url);
}

void TForm1::Quit() {
    ExitButtonClick(ExitButton);
}

void TForm1::SenderNamenDblClick(QObject*) {
    const int i = SelectedStationIndex();
    if (i < 0)
        return;
    const auto station = static_cast<std::size_t>(i);
    LastPlayedStation = i;

    // The station's stream replaces whatever played before.
    OpenStream(SenderUrls.Line(station));

    // The station's page loads whether the page view is shown or not, once
    // the stream has started (ui/PageAfterSound.h).
    CurrentWebpage = std::string(SenderWebpages.Line(station));
    AdsPending = true;
    NavigateAfterSound(*testbrowser, *WebBrowser1, FromCp1252(CurrentWebpage));
}

void TForm1::UpdateButtonClick(QObject*) {
    // The window takes no input while an update runs; this guards callers
    // that are not input.
    if (updateRunner_.Busy())
        return;
    tunelark::platform::HttpClient* http = &IdHTTP1;
    tunelark::UpdateRequest request{places_.updateAddress, places_.stationList.store,
                                    tunelark::config::ListKey, DefaultAdText,
                                    [http] { return http->Cancelled(); }};
    updateRunner_.Run(
        // Runs on the update's worker thread: reads nothing of the window.
        [http, request = std::move(request), folder = places_.stationList.storeFolder] {
            tunelark::platform::StationListStore store(folder);
            try {
                return tunelark::DownloadAndStoreList(*http, store, request);
            } catch (const std::exception& error) {
                tunelark::UpdateResult failed;
                failed.error = error.what();
                return failed;
            }
        },
        [this](tunelark::UpdateResult result) {
            RunHandler([&] {
                const tunelark::UpdateOutcome outcome = result.outcome;
                const std::string error = result.error;
                std::string version;
                tunelark::StationColumn names;
                tunelark::ApplyUpdate(std::move(result),
                                      {UpdateLog, DeCryptUpdateLog, version, showads, names,
                                       SenderUrls, SenderWebpages});
                if (outcome == tunelark::UpdateOutcome::DownloadFailed) {
                    qCInfo(lcUi) << "list update failed:" << error.c_str();
                    ShowMessage(tunelark::CantConnectMessage);
                    return;
                }
                if (outcome == tunelark::UpdateOutcome::WriteFailed)
                    throw std::runtime_error(error);
                ActualVersion->SetCaption(version);
                SenderNamen->ClearItems();
                AppendStationNames(names);
            });
        },
        [http] { http->Cancel(); });
}

void TForm1::StopButtonClick(QObject*) {
    // A player page with nothing to play in it unloads the one that plays.
    OpenStream("blank");
}

void TForm1::MoveButtonMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers,
                                 int X, int Y) {
    if (Button != Qt::LeftButton)
        return;
    const auto* grip = qobject_cast<const QWidget*>(Sender);
    const QPoint pressedAt = grip != nullptr ? grip->mapToGlobal(QPoint(X, Y)) : QCursor::pos();
    tunelark::platform::StartWindowMove(this, pressedAt);
}

void TForm1::MoveButtonKeyDown(QObject*, int Key, Qt::KeyboardModifiers Shift) {
    // The window moves itself: no window manager is asked, so this works
    // with and without one. The widget's position is the one to trust
    // (docs/chrome.md, "Move").
    const int step = Shift.testFlag(Qt::ControlModifier) ? 1 : 10;
    QPoint by;
    switch (Key) {
    case Qt::Key_Left:
        by = {-step, 0};
        break;
    case Qt::Key_Right:
        by = {step, 0};
        break;
    case Qt::Key_Up:
        by = {0, -step};
        break;
    case Qt::Key_Down:
        by = {0, step};
        break;
    default:
        return;
    }
    move(pos() + by);
}

void TForm1::copyrighttextClick(QObject*) {
    OpenUrl(std::string("http://") + tunelark::config::SiteHost + "/");
}

void TForm1::PayPalDonateClick(QObject*) {
    OpenUrl(std::string("http://") + tunelark::config::SiteHost + "/donate.php");
}

void TForm1::AddStationButtonClick(QObject*) {
    OpenUrl(std::string("http://") + tunelark::config::SiteHost + "/wavecrest");
}

void TForm1::TrayButtonClick(QObject*) {
    // Hidden, the window comes back only through the tray icon. Where there
    // is none (no tray host on this desktop, or no icon in this run) it is
    // minimised instead, so that it is not lost while a stream plays on.
    if (TrayIconData->IsAdded() && tunelark::platform::TrayIcon::HostAvailable())
        hide();
    else
        showMinimized();
}

void TForm1::ExitButtonClick(QObject*) {
    // "x" works during an update too: the transfer stops, nothing is stored.
    updateRunner_.Cancel();
    close();
    DeleteTrayIcon();
}

void TForm1::ShowWebPageNoClick(QObject*) {
    // A page that is loading goes on loading out of sight.
    SetOuterHeight(StartupHeight);
}

void TForm1::ShowWebPageYesClick(QObject*) {
    // The next page to complete gets the ad text, whatever brings it.
    AdsPending = true;
    testbrowser->Start();
    SetOuterHeight(FullHeight);
}

void TForm1::testbrowserProgressChange(QObject*, int Progress, int ProgressMax) {
    // The progress display never fails its caller: what could not be shown
    // stays as it was.
    try {
        const auto shown = tunelark::ComputeProgress(Progress, ProgressMax);
        if (!shown)
            return;
        ProgressBar1->setValue(shown->Bar);
        percent->SetCaption(shown->Caption);
    } catch (...) {
    }
}

void TForm1::testbrowserDocumentComplete(QObject*, bool TopLevel, const QUrl&) {
    // Inner frames complete before their page does; only the page's own
    // completion takes the ad text.
    if (!AdsPending || !TopLevel)
        return;
    // Cleared before the insertion is tried: a page that refuses it is not
    // tried again.
    AdsPending = false;
    testbrowser->InsertBodyHtml(
        FromCp1252(showads.Text()), [](tunelark::platform::BodyInsertion outcome) {
            using tunelark::platform::BodyInsertion;
            if (outcome == BodyInsertion::NotBodyElement) {
                // A page made of frames has no body to take the ad text.
                ReportError(QStringLiteral("Interface not supported"));
            } else if (outcome != BodyInsertion::Inserted) {
                // A page left before the script ran, an image or a document
                // that refuses HTML: ordinary outcomes, no news to the user.
                qCDebug(lcUi) << "ad text not inserted:" << static_cast<int>(outcome);
            }
        });
}

void TForm1::ReloadButtonClick(QObject*) {
    testbrowser->Navigate(FromCp1252(CurrentWebpage));
}
