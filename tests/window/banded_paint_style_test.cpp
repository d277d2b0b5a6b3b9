/*
 * Checks that BandedPaintStyle draws a tall vertical scroll bar as its default style does, and
 * without waiting for Qt's global thread pool. Rendered paints part of a widget onto an image, and
 * LargestChannelDifference compares two such images. The fixture holds two bars that are set up
 * the same way, except that one fills its own background. Each comparison renders a bar before
 * setStyle and again after it, so that order of steps is what the tests rest on.
 */
#include "shell/qt/banded_paint_style.h"
#include "window/qt_thread_pool_wait.h"

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace pv::shell::qt {
namespace {

QImage Rendered(QWidget& widget, const QRegion& region) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // Magenta shows through wherever a pixel inside the region is left unpainted, or wherever the
    // region leaves the widget undrawn, so both show up in any comparison.
    image.fill(Qt::magenta);
    widget.render(&image, QPoint(), region);
    return image;
}

// Both images must have a's size; the tests only compare renders of the same widget. The result is
// the largest absolute difference in any channel of any pixel: for example, (10,20,30,255) against
// (12,19,30,255) gives 2.
int LargestChannelDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Tall scroll bars, one filling its own background and one not.
class BandedScrollBarTest : public testing::Test {
protected:
    void SetUp() override {
        for (QScrollBar* bar : Bars()) {
            bar->setRange(0, 1000);
            bar->setValue(300);
            bar->resize(17, 500);
            bar->show();
        }
        // This is the only difference between the two bars, and it picks the exact or the tolerant
        // comparison below.
        filled_.setAutoFillBackground(true);
    }

    std::vector<QScrollBar*> Bars() { return {&filled_, &unfilled_}; }
    const char* Name(const QScrollBar* bar) const {
        return bar == &filled_ ? "filled" : "unfilled";
    }

    QScrollBar filled_{Qt::Vertical};
    QScrollBar unfilled_{Qt::Vertical};
    BandedPaintStyle banded_;
};

TEST_F(BandedScrollBarTest, LooksAsDrawnWhole) {
    // The second region is three separate rectangles, some narrower than the bar, so the style
    // must draw partial areas as a whole paint would.
    const std::vector<QRegion> regions = {QRegion(0, 0, 17, 500), QRegion(0, 0, 17, 45) +
                                                                      QRegion(3, 70, 10, 97) +
                                                                      QRegion(0, 300, 10, 150)};
    for (QScrollBar* bar : Bars()) {
        std::vector<QImage> whole;
        for (const QRegion& region : regions) {
            whole.push_back(Rendered(*bar, region));
        }
        bar->setStyle(&banded_);
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const QImage banded = Rendered(*bar, regions[i]);
            if (!bar->autoFillBackground()) {
                // Drawn on a clear band, then over what lies below: rounded once more.
                EXPECT_LE(LargestChannelDifference(banded, whole[i]), 2)
                    << Name(bar) << ", region " << i;
            } else {
                // A bar that fills its own background must come out pixel for pixel the same.
                EXPECT_EQ(banded, whole[i]) << Name(bar) << ", region " << i;
            }
        }
    }
}

TEST_F(BandedScrollBarTest, IsDrawnWithoutQtsThreadPool) {
    // If the default style never waits for the pool, the check below proves nothing.
    if (!WaitsForQtsThreadPool([&] { Rendered(filled_, QRegion(filled_.rect())); })) {
        GTEST_SKIP() << "this Qt draws a tall scroll bar without its global thread pool";
    }
    for (QScrollBar* bar : Bars()) {
        bar->setStyle(&banded_);
        EXPECT_FALSE(WaitsForQtsThreadPool([&] { Rendered(*bar, QRegion(bar->rect())); }))
            << Name(bar);
    }
}

} // namespace
} // namespace pv::shell::qt
