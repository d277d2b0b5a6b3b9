/*
 * Paints the proxy list's state badges and the window's icon at run time with QPainter, without
 * image files. Each image comes from DrawBadge, which draws on a 14-unit grid scaled to the pixel
 * size asked for, so the same coordinates serve the 14-pixel list images and every icon size.
 */
#include "shell/qt/state_images.h"

#include <QPainter>
#include <QPainterPath>

namespace pv::shell::qt {

namespace {

enum class Mark { kQuestion, kTick, kCross, kExclamation };

const QColor kRim(0xa9, 0xbc, 0xd0);

// Draws one badge on a 14x14 grid scaled to `size` pixels.
QPixmap DrawBadge(int size, const QColor& fill, Mark mark, bool round) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One grid unit becomes size/14 pixels (1.0 at 14, about 3.43 at 48), so every coordinate
    // below is in grid units.
    painter.scale(size / 14.0, size / 14.0);

    painter.setPen(QPen(kRim, 1.0));
    painter.setBrush(fill);
    // Inset by half a unit so the 1-unit rim, drawn centred on the outline, stays inside the
    // pixmap.
    const QRectF body(0.5, 0.5, 13.0, 13.0);
    if (round) {
        painter.drawEllipse(body);
    } else {
        painter.drawRoundedRect(body, 3.0, 3.0);
    }

    QPen symbol(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(symbol);
    painter.setBrush(Qt::NoBrush);
    switch (mark) {
    case Mark::kQuestion: {
        QPainterPath hook;
        hook.moveTo(4.9, 5.4);
        hook.cubicTo(4.9, 3.1, 9.1, 3.1, 9.1, 5.4);
        hook.cubicTo(9.1, 7.0, 7.0, 7.0, 7.0, 8.6);
        painter.drawPath(hook);
        painter.drawPoint(QPointF(7.0, 10.7));
        break;
    }
    case Mark::kTick:
        painter.drawPolyline(QPolygonF({{3.8, 7.2}, {6.1, 9.5}, {10.3, 4.6}}));
        break;
    case Mark::kCross:
        painter.drawLine(QPointF(4.6, 4.6), QPointF(9.4, 9.4));
        painter.drawLine(QPointF(9.4, 4.6), QPointF(4.6, 9.4));
        break;
    case Mark::kExclamation:
        painter.drawLine(QPointF(7.0, 3.4), QPointF(7.0, 8.0));
        painter.drawPoint(QPointF(7.0, 10.6));
        break;
    }
    return pixmap;
}

const QColor kBlue(0x2f, 0x7d, 0xd6);
const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kOrange(0xf0, 0x8a, 0x00);
const QColor kRed(0xd9, 0x30, 0x25);

} // namespace

std::array<QPixmap, 4> DrawStateImages() {
    // The array's index order is the state order the list uses; swapping two entries swaps the
    // images shown for those states.
    return {DrawBadge(kStateImageSize, kBlue, Mark::kQuestion, true),
            DrawBadge(kStateImageSize, kGreen, Mark::kTick, true),
            DrawBadge(kStateImageSize, kOrange, Mark::kCross, true),
            DrawBadge(kStateImageSize, kRed, Mark::kExclamation, false)};
}

QIcon DrawWindowIcon() {
    QIcon icon;
    // With several sizes added, QIcon can take the nearest one for each place the icon appears
    // rather than scaling a single pixmap.
    for (const int size : {16, 24, 32, 48}) {
        icon.addPixmap(DrawBadge(size, kGreen, Mark::kTick, true));
    }
    return icon;
}

} // namespace pv::shell::qt
