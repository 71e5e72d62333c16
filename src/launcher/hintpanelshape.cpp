/*
 * Builds the window mask for a hint panel from its category and pixel size. Each category picks
 * four corners whose slanted sides are offset by half the height. The corners become a region, and
 * for cat2 and cat3 a one-pixel, round-joined stroke of the same outline is added to it.
 */
#include "launcher/hintpanelshape.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>

namespace orvik::launcher
{

QRegion hintPanelShape(const QString& Category, const QSize& Size)
{
    const qreal W = Size.width();
    const qreal H = Size.height();
    QPolygonF Corners;
    bool Stroked = true;
    if (Category == QLatin1String("cat1"))
    {
        // Right edge slants inward by half the height: for 200 by 40, the corners are (0,0),
        // (200,0), (180,40), (0,40).
        Corners << QPointF(0, 0) << QPointF(W, 0) << QPointF(W - H / 2, H) << QPointF(0, H);
        Stroked = false;
    }
    else if (Category == QLatin1String("cat2"))
        Corners << QPointF(H / 2, 0) << QPointF(W, 0) << QPointF(W - H / 2, H) << QPointF(0, H);
    else if (Category == QLatin1String("cat3"))
        Corners << QPointF(H / 2, 0) << QPointF(W, 0) << QPointF(W, H) << QPointF(0, H);
    else
        return QRegion();

    QPainterPath Path;
    Path.addPolygon(Corners);
    Path.closeSubpath();
    // The polygon is rounded to whole pixels here, so fractional corners from an odd height land
    // on integer points.
    QRegion Shape(Corners.toPolygon());
    if (Stroked)
    {
        QPainterPathStroker Stroker;
        Stroker.setWidth(1);
        Stroker.setJoinStyle(Qt::RoundJoin);
        Shape = Shape.united(QRegion(Stroker.createStroke(Path).toFillPolygon().toPolygon()));
    }
    return Shape;
}

} // namespace orvik::launcher
