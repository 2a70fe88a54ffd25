// The window as laid out: every control's place, size, font, colour, cursor
// and stacking; the border and the two heights; the list box.

#include "FormFixture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <optional>

namespace {

// Decides which checks a row gets: pictures their image size, labels text, font and ink, windowed
// controls little more than place and size.
enum class Kind { Picture, Label, Windowed };
// None marks rows whose ink is not checked, that is pictures and windowed controls.
enum class Ink { None, WindowText, Black, White };

// The expected state of one control, with positions relative to the client area, which begins one
// pixel inside the window.
struct ControlRow {
    const char* name;
    Kind kind;
    int left, top, width, height;
    // Labels: the text shown once the window has started, and the text the
    // width and height above were measured for (the layout's own caption).
    QString shown;
    // Left empty where no such caption exists; the shown text is then measured instead, with a
    // wider tolerance. "percent" shows "0 %" but its 12 pixels were measured for "---".
    QString designed;
    // For a windowed control 0 means that its font is not checked.
    int pixelSize; // 0: the window font
    bool bold;
    Ink ink;
    // Whether the label fills its own background; otherwise what lies beneath shows through.
    bool opaque;
    bool hand;
    // Independent of the control's size: Image1 holds a 641 x 97 image in a control of 489 x 81.
    QSize picture; // image size of a picture
};

// One row per control of the window, in creation order, which is also the
// stacking order among pictures and labels.
const std::vector<ControlRow>& Layout() {
    using K = Kind;
    using I = Ink;
    // Goes into the table only at the first call, when the static rows are built; later calls
    // return those same rows.
    const QString notice = FreewareNotice();
    // clang-format off
    static const std::vector<ControlRow> rows = {
        // name, kind, left, top, width, height, shown text, designed text, font px, bold, ink, opaque, hand, picture
        {"Image1", K::Picture, 0, 200, 489, 81, {}, {}, 0, false, I::None, false, false, {641, 97}},
        {"Image2", K::Picture, -8, 0, 497, 65, {}, {}, 0, false, I::None, false, false, {497, 65}},
        {"UpdateButton", K::Label, 72, 16, 46, 16, "Update", "Update", 13, true, I::WindowText, false, false, {}},
        {"StopButton", K::Label, 128, 16, 30, 16, "Stop", "Stop", 13, true, I::WindowText, false, false, {}},
        {"ExitButton", K::Label, 472, 16, 7, 16, "x", "x", 13, true, I::WindowText, false, false, {}},
        {"MoveButton", K::Label, 288, 16, 35, 16, "Move", "Move", 13, true, I::WindowText, false, false, {}},
        {"Label4", K::Label, 144, 208, 189, 13, "If you like this program, please donate!",
         "If you like this program, please donate!", 11, false, I::WindowText, false, false, {}},
        // The notice's wording is the program's own, written to about the
        // width of the layout's notice.
        {"copyrighttext", K::Label, 32, 264, 411, 11, notice, {}, 9, false, I::WindowText, false, true, {}},
        {"PayPalDonate", K::Picture, 208, 226, 65, 33, {}, {}, 0, false, I::None, false, true, {62, 31}},
        {"AddStationButton", K::Label, 168, 16, 108, 16, "Add New Station", "Add New Station", 13, true, I::WindowText, false, false, {}},
        {"Label7", K::Label, 32, 72, 423, 13,
         "Just double click on a radio station to listen! Don't forget to turn on your loudspeakers ;)",
         "Just double click on a radio station to listen! Don't forget to turn on your loudspeakers ;)",
         11, false, I::Black, false, false, {}},
        {"TrayButton", K::Label, 424, 16, 29, 16, "Tray", "Tray", 13, true, I::WindowText, false, false, {}},
        {"Label1", K::Label, 8, 176, 215, 13, "Show current webpage of this Radio Station:",
         "Show current webpage of this Radio Station:", 11, false, I::WindowText, true, false, {}},
        {"Image3", K::Picture, 0, 280, 489, 17, {}, {}, 0, false, I::None, false, false, {641, 17}},
        {"ReloadButton", K::Label, 16, 280, 39, 16, "Reload", "Reload", 13, false, I::WindowText, false, false, {}},
        {"percent", K::Label, 448, 281, 12, 13, "0 %", "---", 11, false, I::WindowText, false, false, {}},
        {"Image4", K::Picture, -8, 296, 497, 121, {}, {}, 0, false, I::None, false, false, {641, 97}},
        {"ActualVersion", K::Label, 80, 40, 91, 16, "No Tunelark.dll found, pls update!", "ActualVersion",
         13, true, I::White, false, false, {}},
        {"SenderNamen", K::Windowed, 8, 88, 473, 81, {}, {}, 11, false, I::None, false, false, {}},
        {"testbrowser", K::Windowed, 8, 304, 473, 153, {}, {}, 0, false, I::None, false, false, {}},
        {"ShowWebPageYes", K::Windowed, 240, 176, 65, 17, "Yes", {}, 11, false, I::None, false, false, {}},
        {"ShowWebPageNo", K::Windowed, 328, 176, 65, 17, "No", {}, 11, false, I::None, false, false, {}},
        {"ProgressBar1", K::Windowed, 88, 280, 337, 17, {}, {}, 0, false, I::None, false, false, {}},
    };
    // clang-format on
    return rows;
}

// The designed text widths hold for Tahoma only, and a machine without that font would measure a
// substitute.
bool TahomaPresent() {
    return QFontDatabase::families().contains(QStringLiteral("Tahoma"));
}

class WindowLayout : public FormFixture {
  protected:
    // Starts without a station list, so the list box is empty and the labels carry their start-up
    // texts, as the table expects. The message this causes is dropped, so that each test begins
    // with none recorded.
    void SetUp() override {
        FormFixture::SetUp();
        UseMissingList();
        MakeForm();
        messages.clear();
    }

    // Finds a control by its object name among the direct children of the client area, so equally
    // named widgets deeper inside are not picked up. Gives null if there is none.
    QWidget* Control(const char* name) const {
        return form->ClientArea()->findChild<QWidget*>(QLatin1String(name),
                                                       Qt::FindDirectChildrenOnly);
    }
};

TEST_F(WindowLayout, EveryControlAsTheLayoutGivesIt) {
    // Without Tahoma only the self-sizing of labels is checked.
    const bool tahoma = TahomaPresent();
    // Taken from the window's palette, not fixed in the table, because this colour depends on the
    // platform's style.
    const QColor windowText = form->palette().color(QPalette::WindowText);

    for (const ControlRow& row : Layout()) {
        SCOPED_TRACE(row.name);
        QWidget* control = Control(row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->pos(), QPoint(row.left, row.top));
        // Every control without the hand must have the plain arrow, including those that might
        // bring a cursor of their own.
        EXPECT_EQ(control->cursor().shape(), row.hand ? Qt::PointingHandCursor : Qt::ArrowCursor);

        if (row.kind == Kind::Picture) {
            auto* image = qobject_cast<TImage*>(control);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(control->size(), QSize(row.width, row.height));
            EXPECT_EQ(image->Picture().size(), row.picture);
            EXPECT_FALSE(control->autoFillBackground());
            continue;
        }
        if (row.kind == Kind::Windowed) {
            EXPECT_EQ(control->size(), QSize(row.width, row.height));
            // Font size is checked for the list box and the radio buttons only; the page view and
            // the progress bar have 0 in the table.
            if (row.pixelSize) {
                EXPECT_EQ(control->font().pixelSize(), row.pixelSize);
            }
            if (auto* radio = qobject_cast<QRadioButton*>(control)) {
                EXPECT_EQ(radio->text(), row.shown);
            }
            continue;
        }

        auto* label = qobject_cast<TLabel*>(control);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), row.shown);
        EXPECT_EQ(label->font().pixelSize(), row.pixelSize);
        EXPECT_EQ(label->font().bold(), row.bold);
        EXPECT_EQ(label->autoFillBackground(), row.opaque);
        const QColor ink = label->palette().color(QPalette::WindowText);
        if (row.ink == Ink::WindowText) {
            EXPECT_EQ(ink, windowText);
        } else {
            // The labels use just three inks, so whatever is neither WindowText nor Black is
            // expected to be white. A label row with None would end up here too.
            EXPECT_EQ(ink, row.ink == Ink::Black ? QColor(Qt::black) : QColor(Qt::white));
        }
        // A label is exactly as large as its text.
        EXPECT_EQ(label->size(), label->sizeHint());
        if (tahoma) {
            EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("Tahoma"));
            const QString designed = row.designed.isEmpty() ? row.shown : row.designed;
            // A separate label in the same font measures the designed caption, so the control
            // under test keeps its text. It has no parent and takes its size from setText alone.
            TLabel probe(nullptr);
            probe.setFont(label->font());
            probe.setText(designed);
            const QSize measured = probe.size();
            // Tahoma's advances differ from the layout's by a pixel here and
            // there; the notice's wording is only close to the layout's.
            const int slack = row.designed.isEmpty() ? 12 : 2 + row.width / 50;
            // With a designed caption the tolerance is 2 pixels plus one for every full 50 of
            // width: 2 for "Stop" (30 wide), 5 for Label4 (189) and 10 for Label7 (423). The
            // notice has a flat 12. The height below has no tolerance.
            EXPECT_NEAR(measured.width(), row.width, slack) << designed.toStdString();
            EXPECT_EQ(measured.height(), row.height);
        }
    }
}

TEST_F(WindowLayout, PicturesAndLabelsStackInTableOrderUnderEveryWindowedControl) {
    // Qt keeps the children in stacking order, so a later index means nearer to the viewer.
    const QObjectList stack = form->ClientArea()->children(); // bottom to top
    int previous = -1;
    // The highest picture or label so far. The table lists the windowed controls last, so this is
    // final before the first of them is compared.
    int highestDrawn = -1;
    for (const ControlRow& row : Layout()) {
        SCOPED_TRACE(row.name);
        const int at = static_cast<int>(stack.indexOf(Control(row.name)));
        // Also catches a control that was not found, for which indexOf gives -1.
        ASSERT_GE(at, 0);
        if (row.kind == Kind::Windowed) {
            EXPECT_GT(at, highestDrawn);
            continue;
        }
        // Must rise from row to row but need not be adjacent, so other children may lie in the
        // list without upsetting this check.
        EXPECT_GT(at, previous);
        previous = highestDrawn = at;
    }
    // Nothing the window adds later may slip beneath a picture or label.
    for (QObject* child : stack) {
        // Children that are no widgets have no place in the picture; the cast gives null for them
        // and they are skipped.
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !qobject_cast<TImage*>(widget) && !qobject_cast<TLabel*>(widget)) {
            EXPECT_GT(stack.indexOf(child), highestDrawn) << widget->objectName().toStdString();
        }
    }
}

TEST_F(WindowLayout, BorderlessGreenWindowWithOnePixelBorderAtBothHeights) {
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tunelark"));
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(44, 202, 26));

    // Runs from the small height to the full one on the same window, so the second pass also
    // checks that the client area follows a change of height.
    for (const int height : {TForm1::StartupHeight, TForm1::FullHeight}) {
        SCOPED_TRACE(height);
        form->SetOuterHeight(height);
        EXPECT_EQ(form->size(), QSize(491, height));
        // One pixel goes to the border on each side: 491 - 2 = 489 wide, and 280 high at a window
        // height of 282.
        EXPECT_EQ(form->ClientArea()->geometry(), QRect(1, 1, 489, height - 2));
        // Painted into an image without showing the window. Image2 starts at -8 in the client
        // area, which is -7 in the window, so the point (0, 10) is green only if the client area
        // cuts the picture off.
        const QImage shot = form->grab().toImage();
        const QColor green(44, 202, 26);
        // The border on every side, including beside the pictures that begin
        // left of the client area.
        for (const QPoint at : {QPoint(0, 0), QPoint(0, 10), QPoint(490, 40), QPoint(0, height - 1),
                                QPoint(245, height - 1), QPoint(0, height - 30)})
            EXPECT_EQ(shot.pixelColor(at), green) << at.x() << "," << at.y();
    }
}

TEST_F(WindowLayout, StripAndPageViewLieOutsideTheWindowUntilTheFullHeight) {
    const char* lower[] = {"Image3",       "ReloadButton", "percent",
                           "ProgressBar1", "Image4",       "testbrowser"};
    EXPECT_EQ(form->height(), TForm1::StartupHeight);
    for (const char* name : lower) {
        SCOPED_TRACE(name);
        // At the start the client area is 280 high, rows 0 to 279. The topmost of these controls
        // begin at 280, so they lie just below its edge.
        EXPECT_FALSE(form->ClientArea()->rect().intersects(Control(name)->geometry()));
    }
    form->SetOuterHeight(TForm1::FullHeight);
    for (const char* name : lower) {
        SCOPED_TRACE(name);
        // Image4 begins at -8, so its overhang on the left is cut away before the comparison. The
        // huge height leaves the lower edge uncut: the page view ends at 304 + 153 = 457, within
        // the 464 rows of the full client area.
        EXPECT_TRUE(form->ClientArea()->rect().contains(
            Control(name)->geometry().intersected(QRect(0, 0, 489, 10000))));
    }
}

TEST_F(WindowLayout, NoStorageControlIsEverVisible) {
    form->show();
    // Child widgets count as visible only once their window is shown. Without this the checks
    // below would pass with nothing looked at.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    for (const int height : {TForm1::StartupHeight, TForm1::FullHeight}) {
        SCOPED_TRACE(height);
        form->SetOuterHeight(height);
        // The player browser is no visible widget.
        auto* player = qobject_cast<QWidget*>(static_cast<QObject*>(form->WebBrowser1));
        // Holds both for an object that is no widget at all, where the cast gives null, and for a
        // widget that stays hidden.
        EXPECT_TRUE(player == nullptr || !player->isVisible());
        // Whatever is visible lies inside the client width.
        for (QWidget* w : form->ClientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->isVisible()) {
                // Tests the left edge only: a visible control must begin before the client area's
                // right end at 489.
                EXPECT_LT(w->x(), 489) << w->objectName().toStdString();
            }
        }
    }
}

TEST_F(WindowLayout, FirstShownCentredOnTheDesktopAtTheStartUpSize) {
    // Has to be set up before the first show, or the signal would be missed.
    QSignalSpy firstShown(form.get(), &TForm1::FirstShown);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The desktop here is the area of all screens together, not just the one the window is on.
    const QRect desktop = form->screen()->virtualGeometry();
    // Odd differences are cut to whole pixels, and the window has to round alike: a desktop 800
    // wide leaves 309, so the offset is 154.
    const QPoint centred(desktop.left() + (desktop.width() - 491) / 2,
                         desktop.top() + (desktop.height() - 282) / 2);
    EXPECT_EQ(form->pos(), centred);
    EXPECT_EQ(firstShown.count(), 1);

    // Later showings keep the position.
    form->move(centred + QPoint(17, 9));
    form->hide();
    form->show();
    EXPECT_EQ(form->pos(), centred + QPoint(17, 9));
    EXPECT_EQ(firstShown.count(), 1);
}

TEST_F(WindowLayout, LabelsGrowToTheRightWithTheirText) {
    // One label that names the list's version and one that shows the percentage: both change their
    // text while the program runs.
    for (TLabel* label : {form->ActualVersion, form->percent}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QRect before = label->geometry();
        label->setText(label->text() + QStringLiteral(" and a good deal more"));
        // The left upper corner stays where the layout put it. The size is read straight after
        // setText, so the label must resize at once and not on a later event.
        EXPECT_EQ(label->pos(), before.topLeft());
        EXPECT_GT(label->width(), before.width());
        EXPECT_EQ(label->size(), label->sizeHint());
    }
}

TEST_F(WindowLayout, RadioButtonsFormOneGroupWithNoCheckedAndProgressBarAtRest) {
    EXPECT_TRUE(form->ShowWebPageNo->isChecked());
    EXPECT_FALSE(form->ShowWebPageYes->isChecked());
    {
        // Only the grouping is looked at here, not what the buttons do.
        const QSignalBlocker quietYes(form->ShowWebPageYes);
        // Both buttons are silenced, as checking one also changes the other. The exclusion must
        // therefore work without their signals, and the blockers end with this block.
        const QSignalBlocker quietNo(form->ShowWebPageNo);
        form->ShowWebPageYes->setChecked(true);
        EXPECT_FALSE(form->ShowWebPageNo->isChecked());
    }

    // The range is 0 to 100, so a value is directly a percentage.
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->ProgressBar1->orientation(), Qt::Horizontal);
    EXPECT_EQ(form->ProgressBar1->focusPolicy(), Qt::NoFocus);
}

// Tab and the keys of the actions: KeyboardTest.cpp.

TEST_F(WindowLayout, ListBoxRowsAreThirteenPixelsAndUnsorted) {
    tunelark::StationColumn names;
    // The names are out of alphabetical order on purpose, so a sorting list box would fail below.
    // The last one has no line break and still counts as a line.
    names.AppendLines(tunelark::LineList("Zebra FM\r\nAlpha Radio\r\nMitte"), 0, 3, 0);
    // Fills the list box directly. The window started without a station list, so these names take
    // rows 0 to 2.
    form->AppendStationNames(names);
    ASSERT_EQ(form->SenderNamen->Count(), 3);
    EXPECT_EQ(form->SenderNamen->Item(0), QStringLiteral("Zebra FM"));
    EXPECT_EQ(form->SenderNamen->Item(2), QStringLiteral("Mitte"));
    EXPECT_EQ(form->SenderNamen->visualRect(form->SenderNamen->model()->index(1, 0)).height(),
              TListBox::ItemHeight);
    EXPECT_EQ(form->SenderNamen->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(form->SenderNamen->palette().color(QPalette::Base), QColor(Qt::white));

    // With rows present but none chosen the index is -1, so callers must check it before they use
    // it to look up a station.
    EXPECT_EQ(form->SelectedStationIndex(), -1);
    form->SenderNamen->SetItemIndex(2);
    EXPECT_EQ(form->SelectedStationIndex(), 2);
    // Moves back up from 2 to 1, which shows that the index follows each new choice.
    form->SenderNamen->SetItemIndex(1);
    EXPECT_EQ(form->SelectedStationIndex(), 1);
}

} // namespace
