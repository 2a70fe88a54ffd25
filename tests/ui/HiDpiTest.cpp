// The window on a screen with twice the pixels (this suite runs with
// QT_SCALE_FACTOR=2): its pictures come from artwork drawn at twice the
// size, not from the ordinary pictures scaled up, and the icon comes in every
// size a tray host asks for.
//
// Sharpness is measured as the high-frequency energy of a region of the
// window's screenshot: the sum over its pixels of the squared Laplacian
// (4 x the pixel minus its four neighbours) of the luminance. Scaling a
// picture up smooths its edges and lowers that sum; drawing it at the
// screen's own resolution keeps them: the header holds about 1.4 times the
// energy of its scaled-up picture, the donate button about 3 times; scaled
// up, either holds exactly what the scaled picture holds.

#include "FormFixture.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

double HighFrequencyEnergy(const QImage& shot) {
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    double energy = 0;
    for (int y = 1; y + 1 < grey.height(); ++y) {
        const uchar* above = grey.constScanLine(y - 1);
        const uchar* row = grey.constScanLine(y);
        const uchar* below = grey.constScanLine(y + 1);
        for (int x = 1; x + 1 < grey.width(); ++x) {
            const double laplacian = 4.0 * row[x] - row[x - 1] - row[x + 1] - above[x] - below[x];
            energy += laplacian * laplacian;
        }
    }
    return energy;
}

class HiDpi : public FormFixture {
  protected:
    TForm1& ShowForm() {
        UseShippedList();
        TForm1& f = MakeForm();
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
        return f;
    }

    // The part of `image` the window shows, as the window's screenshot.
    QImage Shot(TForm1& f, TImage* image) {
        const QRect shown = image->geometry().intersected(f.rect());
        return f.grab(shown).toImage();
    }
};

TEST_F(HiDpi, TheScreenHasTwiceThePixels) {
    TForm1& f = ShowForm();
    EXPECT_EQ(f.devicePixelRatioF(), 2.0);
}

TEST_F(HiDpi, EveryPictureHasOneOfTwiceItsSize) {
    TForm1& f = ShowForm();
    for (TImage* image : {f.Image1, f.Image2, f.Image3, f.Image4, f.PayPalDonate}) {
        SCOPED_TRACE(image->objectName().toStdString());
        ASSERT_FALSE(image->SharpPicture().isNull());
        EXPECT_EQ(image->SharpPicture().size(), image->Picture().size() * 2);
        EXPECT_EQ(image->SharpPicture().devicePixelRatio(), 2.0);
    }
}

// The header artwork and the donate button, which hold text and edges.
TEST_F(HiDpi, TheArtworkIsSharperThanTheOrdinaryPicturesScaledUp) {
    TForm1& f = ShowForm();
    for (TImage* image : {f.Image2, f.PayPalDonate}) {
        SCOPED_TRACE(image->objectName().toStdString());
        const QImage sharp = Shot(f, image);
        ASSERT_EQ(sharp.size(), image->geometry().intersected(f.rect()).size() * 2);
        // The same window with the ordinary picture only: what a screen of
        // twice the pixels showed before.
        const QPixmap twice = image->SharpPicture();
        image->SetSharpPicture(QPixmap());
        const QImage scaled = Shot(f, image);
        image->SetSharpPicture(twice);
        const double sharpEnergy = HighFrequencyEnergy(sharp);
        const double scaledEnergy = HighFrequencyEnergy(scaled);
        std::printf("%s: high-frequency energy %.3g drawn sharp, %.3g scaled up (%.2fx)\n",
                    qPrintable(image->objectName()), sharpEnergy, scaledEnergy,
                    sharpEnergy / scaledEnergy);
        EXPECT_GT(sharpEnergy, 1.2 * scaledEnergy)
            << "sharp " << sharpEnergy << ", scaled " << scaledEnergy;
    }
}

TEST(ApplicationIcon, ComesInEverySizeATrayHostAsksFor) {
    const QIcon icon = ApplicationIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        EXPECT_EQ(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
    }
}

} // namespace
