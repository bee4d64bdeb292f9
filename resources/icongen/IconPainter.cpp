/*
 * Paints the monitor's icons with QPainter as antialiased vector shapes. Draw picks a unit u of
 * size/16, so every coordinate is written on a 16-unit grid, and dispatches by icon. The
 * application icons get the shield. The Manager states get the circle, the triangle or the rounded
 * square, drawn across the whole image or, when pinned, in a 14-unit box at the lower right with
 * DrawPin painted over it. The state helpers derive their unit from the box they are given, while
 * DrawShield and DrawPin use the image's unit directly. FileName maps each icon to its resource
 * file name.
 */
#include "IconPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const QColor kGreen(0x2e, 0x9e, 0x3e);
const QColor kGreenEdge(0x15, 0x5e, 0x22);
const QColor kAmber(0xf2, 0xb7, 0x05);
const QColor kAmberEdge(0x7a, 0x55, 0x00);
const QColor kRed(0xd3, 0x2f, 0x2f);
const QColor kRedEdge(0x7f, 0x12, 0x12);
const QColor kPin(0x1a, 0x3a, 0x9f);
const QColor kPinEdge(0x0a, 0x18, 0x4a);

// Builds a polygon from a braced list of points, so each shape fits in one expression.
QPolygonF Poly(std::initializer_list<QPointF> points)
{
    return QPolygonF(QVector<QPointF>(points));
}

// Round caps and joins round off stroke ends and corners. They also make drawPoint paint a round
// dot as wide as the pen.
QPen Stroke(const QColor& color, qreal width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Shapes are drawn in the 16-unit square `box` of the painter's coordinates.
void DrawOnline(QPainter& p, const QRectF& box)
{
    // The unit comes from the box, so a pinned shape is smaller: at 16 pixels the beside box gives
    // 14/16 = 0.875.
    const qreal u = box.width() / 16.0;
    p.setPen(Stroke(kGreenEdge, u));
    p.setBrush(kGreen);
    // Insetting by half the pen width keeps the outline inside the box. At 32 pixels u is 2, so
    // the ellipse spans 1 to 31 and its 2-pixel stroke covers 0 to 32.
    p.drawEllipse(box.adjusted(u * 0.5, u * 0.5, -u * 0.5, -u * 0.5));
    p.setPen(Stroke(Qt::white, u * 2.2));
    p.setBrush(Qt::NoBrush);
    // The tick's points are offsets from the box corner, so the tick moves and scales with the
    // box.
    const QPointF o = box.topLeft();
    p.drawPolyline(Poly({o + QPointF(4.3, 8.3) * u, o + QPointF(7, 11) * u, o + QPointF(11.8, 5.2) * u}));
}

void DrawLagging(QPainter& p, const QRectF& box)
{
    const qreal u = box.width() / 16.0;
    const QPointF o = box.topLeft();
    p.setPen(Stroke(kAmberEdge, u));
    p.setBrush(kAmber);
    p.drawPolygon(Poly({o + QPointF(8, 0.8) * u, o + QPointF(15.4, 14.8) * u, o + QPointF(0.6, 14.8) * u}));
    // One dark pen of 2 units draws both the bar of the '!' and, through its round cap, the dot.
    p.setPen(Stroke(QColor(0x30, 0x22, 0x00), u * 2.0));
    p.drawLine(o + QPointF(8, 5.6) * u, o + QPointF(8, 9.6) * u);
    p.drawPoint(o + QPointF(8, 12.6) * u);
}

void DrawOffline(QPainter& p, const QRectF& box)
{
    const qreal u = box.width() / 16.0;
    const QPointF o = box.topLeft();
    p.setPen(Stroke(kRedEdge, u));
    p.setBrush(kRed);
    // Inset one unit on each side, with corner radii of 1.5 units.
    p.drawRoundedRect(box.adjusted(u * 1, u * 1, -u * 1, -u * 1), u * 1.5, u * 1.5);
    p.setPen(Stroke(Qt::white, u * 2.2));
    p.drawLine(o + QPointF(5.4, 5.4) * u, o + QPointF(10.6, 10.6) * u);
    p.drawLine(o + QPointF(10.6, 5.4) * u, o + QPointF(5.4, 10.6) * u);
}

// A push pin in the upper left corner: a round head with a light rim, so that it stands out on
// any of the shapes, and a short needle that points at the shape but stops at its rim, so that
// at 16 pixels it never runs into the tick, the '!' or the cross.
void DrawPin(QPainter& p, qreal u)
{
    // The needle is drawn first so that the head painted next covers its inner end. Its outer end
    // at (6.6, 6.6) lies about 4.1 units from the head's centre, just past the 3.6-unit radius, so
    // only a short stub shows.
    p.setPen(Stroke(kPinEdge, u * 1.5));
    p.drawLine(QPointF(3.7, 3.7) * u, QPointF(6.6, 6.6) * u);
    p.setPen(Stroke(Qt::white, u * 1.0));
    p.setBrush(kPin);
    p.drawEllipse(QPointF(3.7, 3.7) * u, u * 3.6, u * 3.6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8f, 0xb0, 0xff));
    // A small light disc up and to the left of the head's centre.
    p.drawEllipse(QPointF(2.8, 2.8) * u, u * 1.1, u * 1.1);
}

void DrawShield(QPainter& p, qreal u, bool alarm)
{
    // The outline runs from the top point down the right side, curves to the bottom tip at (8,
    // 15.4), and returns up the left side, mirrored about x = 8.
    QPainterPath shield;
    shield.moveTo(QPointF(8, 0.7) * u);
    shield.lineTo(QPointF(14.6, 2.6) * u);
    shield.lineTo(QPointF(14.6, 7.5) * u);
    shield.cubicTo(QPointF(14.6, 11.5) * u, QPointF(11.2, 14.0) * u, QPointF(8, 15.4) * u);
    shield.cubicTo(QPointF(4.8, 14.0) * u, QPointF(1.4, 11.5) * u, QPointF(1.4, 7.5) * u);
    shield.lineTo(QPointF(1.4, 2.6) * u);
    shield.closeSubpath();

    // A vertical gradient over the full 16-unit height. alarm selects the other pair of fill
    // colours and the other outline colour.
    QLinearGradient fill(QPointF(0, 0), QPointF(0, 16 * u));
    fill.setColorAt(0, alarm ? QColor(0xef, 0x53, 0x50) : QColor(0x3d, 0x7b, 0xd9));
    fill.setColorAt(1, alarm ? QColor(0xa3, 0x10, 0x10) : QColor(0x0f, 0x3c, 0x8c));
    p.setPen(Stroke(alarm ? QColor(0x5c, 0x05, 0x05) : QColor(0x08, 0x22, 0x55), u));
    p.setBrush(fill);
    p.drawPath(shield);

    p.setBrush(Qt::NoBrush);
    // The alarm shield carries a '!' made of a bar and a round dot; the normal shield carries the
    // pulse line.
    if (alarm) {
        p.setPen(Stroke(Qt::white, u * 2.2));
        p.drawLine(QPointF(8, 4.2) * u, QPointF(8, 8.6) * u);
        p.drawPoint(QPointF(8, 11.8) * u);
    } else {
        // A pulse line: the monitor keeps watch.
        p.setPen(Stroke(Qt::white, u * 1.6));
        p.drawPolyline(Poly({QPointF(3.4, 8.4) * u, QPointF(5.8, 8.4) * u, QPointF(7.0, 4.6) * u,
                                 QPointF(8.8, 11.6) * u, QPointF(10.0, 8.4) * u, QPointF(12.6, 8.4) * u}));
    }
}

} // namespace

QImage IconPainter::Draw(Icon icon, int size)
{
    // Starts fully transparent, so everything outside the shapes stays clear in the icon.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At 32 pixels u is 2, so the grid point (8, 0.7) lands at (16, 1.4).
    const qreal u = size / 16.0;
    const QRectF whole(0, 0, size, size);
    // A pinned Manager's shape moves to the lower right, leaving the corner to the pin; at
    // 16 pixels the 14-pixel shape keeps its strokes on whole pixels.
    const QRectF beside(2 * u, 2 * u, 14 * u, 14 * u);

    switch (icon) {
    // Both application icons share the shield; the flag chooses its colours and its white mark.
    case Icon::Application:
    case Icon::ApplicationAlarm:
        DrawShield(p, u, icon == Icon::ApplicationAlarm);
        break;
    case Icon::Online:
        DrawOnline(p, whole);
        break;
    case Icon::Lagging:
        DrawLagging(p, whole);
        break;
    case Icon::PinnedOnline:
        // The shape is drawn before the pin, so the pin lies on top of it.
        DrawOnline(p, beside);
        DrawPin(p, u);
        break;
    case Icon::PinnedLagging:
        DrawLagging(p, beside);
        DrawPin(p, u);
        break;
    case Icon::PinnedOffline:
        DrawOffline(p, beside);
        DrawPin(p, u);
        break;
    }
    // Ends painting before the image is converted, so the converted copy holds every stroke.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QString IconPainter::FileName(Icon icon)
{
    switch (icon) {
    case Icon::Application:
        return QStringLiteral("VntMonitor.ico");
    case Icon::ApplicationAlarm:
        return QStringLiteral("VntMonitorAlarm.ico");
    case Icon::Online:
        return QStringLiteral("AgentOK.ico");
    case Icon::Lagging:
        return QStringLiteral("AgentBad.ico");
    case Icon::PinnedOnline:
        return QStringLiteral("AgentOKM.ico");
    case Icon::PinnedLagging:
        return QStringLiteral("AgentBadM.ico");
    case Icon::PinnedOffline:
        return QStringLiteral("AgentNoM.ico");
    }
    // Reached only for a value outside the enumeration, which gets an empty name.
    return {};
}
