#pragma once

#include <QProxyStyle>

namespace pv::shell::qt {

// A style that draws a scroll bar taller than a band as its base style does, pixel for pixel,
// but one band of at most kBandRows pixel rows at a time, each into an image of the band's size
// that is then copied onto the scroll bar.
//
// Qt's raster engine splits a fill or stroke of more than about a hundred spans (pixel rows,
// or pixels of an antialiased line) into pieces for its global thread pool, and waits for them.
// While a run's workers keep every core busy, the pool's threads wait their turn behind them, and
// so did the UI thread each time the list's tall scroll bar was repainted, several times a second
// as the list follows the run. Nothing drawn on an image of a band's size is that large, so each
// band is drawn on the spot. A scroll bar that fills its own background gets it in each band first,
// so that the copy is exact.
class BandedPaintStyle : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr int kBandRows = 32;

    // Draws as `base` draws (owned by this style), or as the application's style when none.
    explicit BandedPaintStyle(QStyle* base = nullptr);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace pv::shell::qt
