// The window on a real X display with the shipped list, at both heights:
// screenshots for a look by eye, and a few pixels that must be right.

#include "Artifacts.h"
#include "FormFixture.h"
#include "Waits.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <chrono>

namespace {

class Screenshot : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (DISPLAY)";
        UseShippedList();
        MakeForm();
        ASSERT_TRUE(messages.empty());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // What the X server shows of the window once it has painted: shots are
    // taken, with the window's events handled between them, until two in a
    // row are alike and as large as the window.
    QImage Shoot() {
        const QSize size = form->size() * form->devicePixelRatio();
        QImage previous;
        QImage shot;
        tunelark::test::WaitFor(
            [&] {
                previous = shot;
                shot = form->screen()->grabWindow(form->winId()).toImage();
                return shot.size() == size && shot == previous;
            },
            std::chrono::seconds(5));
        return shot;
    }

    void Save(const QImage& shot, const char* name) {
        const QString path = tunelark::test::ArtifactPath(QLatin1String(name));
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        std::printf("screenshot: %s\n", qPrintable(path));
    }
};

bool Greenish(const QColor& c) {
    return c.green() > c.red() + 40 && c.green() > c.blue() + 40;
}

TEST_F(Screenshot, WindowAtStartUpAndFullHeight) {
    const QImage small = Shoot();
    ASSERT_EQ(small.size(), QSize(491, 282) * form->devicePixelRatio());
    Save(small, "window-282.png");
    EXPECT_EQ(small.pixelColor(0, 0), QColor(44, 202, 26));     // border
    EXPECT_EQ(small.pixelColor(490, 281), QColor(44, 202, 26)); // border
    EXPECT_TRUE(Greenish(small.pixelColor(300, 5)));            // header picture
    EXPECT_EQ(small.pixelColor(200, 120), QColor(Qt::white));   // list box background

    form->SetOuterHeight(TForm1::FullHeight);
    const QImage full = Shoot();
    ASSERT_EQ(full.size(), QSize(491, 466) * form->devicePixelRatio());
    Save(full, "window-466.png");
    const QColor strip = full.pixelColor(470, 290); // pale blue-grey strip right of "percent"
    EXPECT_GT(strip.blue(), strip.green() - 10);
    EXPECT_GT(strip.blue(), 150);
    EXPECT_EQ(full.pixelColor(245, 465), QColor(44, 202, 26)); // border
    EXPECT_EQ(full.pixelColor(3, 450), QColor(44, 202, 26));   // window colour under picture D
}

// The keyboard's focus indication shows on screen round the focused action
// only, and after a mouse press the window is again exactly as at rest.
TEST_F(Screenshot, FocusIndicationOnlyAfterTabAndGoneAfterAMousePress) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QImage atRest = Shoot();
    Save(atRest, "window-at-rest.png");

    form->SenderNamen->setFocus(Qt::OtherFocusReason);
    for (int step = 0; step < 20 && QApplication::focusWidget() != form->StopButton; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->StopButton);
    const qreal ratio = form->devicePixelRatio();
    const QRect stop(form->StopButton->mapTo(form.get(), QPoint(0, 0)) * ratio,
                     form->StopButton->size() * ratio);
    // The header's pixels that differ from the window at rest, and those of
    // them outside "Stop". On a busy machine the repaint can reach the X
    // server after the first shot: shots are taken until it shows.
    QImage focused;
    int differing = 0;
    QList<QPoint> outside;
    const auto compare = [&] {
        focused = Shoot();
        differing = 0;
        outside.clear();
        for (int y = 0; y < 65 * ratio; ++y) { // the header
            for (int x = 0; x < focused.width(); ++x) {
                if (focused.pixel(x, y) != atRest.pixel(x, y)) {
                    ++differing;
                    if (!stop.contains(x, y))
                        outside.append(QPoint(x, y));
                }
            }
        }
        return differing > 0;
    };
    (void)QTest::qWaitFor(compare, 3000);
    Save(focused, "window-focus-on-stop.png");
    EXPECT_GT(differing, 0) << "no focus indication round \"Stop\"";
    for (const QPoint& p : outside)
        ADD_FAILURE() << "changed outside \"Stop\": " << p.x() << "," << p.y();

    // A press on a text that does nothing: the indication goes.
    QTest::mouseClick(form->Label7, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(QApplication::focusWidget(), form->StopButton);
    // Everywhere but in the list, which shows whether it has the focus (its
    // current row's dotted frame) whatever gave it.
    const QRect list(form->SenderNamen->mapTo(form.get(), QPoint(0, 0)) * ratio,
                     form->SenderNamen->size() * ratio);
    QImage afterMouse;
    int changed = 0;
    const auto unchanged = [&] {
        afterMouse = Shoot();
        if (afterMouse.size() != atRest.size())
            return false;
        changed = 0;
        for (int y = 0; y < atRest.height(); ++y) {
            for (int x = 0; x < atRest.width(); ++x) {
                if (!list.contains(x, y) && afterMouse.pixel(x, y) != atRest.pixel(x, y))
                    ++changed;
            }
        }
        return changed == 0;
    };
    (void)QTest::qWaitFor(unchanged, 3000);
    Save(afterMouse, "window-after-mouse.png");
    ASSERT_EQ(afterMouse.size(), atRest.size());
    EXPECT_EQ(changed, 0);
}

} // namespace
