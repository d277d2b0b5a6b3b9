/*
 * Implements the one override: a scroll bar taller than one band is painted strip by strip through
 * images kept off screen, and everything else goes to the base style.
 */
#include "shell/qt/banded_paint_style.h"

#include <QImage>
#include <QPainter>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>

namespace pv::shell::qt {

BandedPaintStyle::BandedPaintStyle(QStyle* base)
    : QProxyStyle(base) {}

void BandedPaintStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const {
    // Other controls, a null painter or option, and scroll bars of at most kBandRows rows are
    // drawn by the base style unchanged.
    if (control != CC_ScrollBar || painter == nullptr || option == nullptr ||
        option->rect.height() <= kBandRows) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect area = option->rect;
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    const bool filled = widget != nullptr && widget->autoFillBackground();
    // For a height of 70 starting at row 0, bands start at 0, 32 and 64 with heights 32, 32 and 6;
    // the min trims the last band.
    for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
        const QRect band(area.left(), top, area.width(),
                         std::min(kBandRows, area.bottom() + 1 - top));
        // Sized in device pixels, so the copy matches the target's resolution.
        QImage image(band.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(filled ? widget->palette().color(widget->backgroundRole())
                          : QColor(Qt::transparent));
        QPainter bandPainter(&image);
        bandPainter.setRenderHints(painter->renderHints());
        bandPainter.setFont(painter->font());
        // The option still covers the whole scroll bar; the translation puts the band's top-left
        // at the image's origin, and the rest falls outside the image.
        bandPainter.translate(-band.topLeft());
        QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        bandPainter.end();
        painter->drawImage(band.topLeft(), image);
    }
}

} // namespace pv::shell::qt
