/*
 * Paints the crest, the wordmark and a monogram-and-name logo, each scaled from one size argument
 * so any resolution keeps its proportions. Each function builds its parts as QPainterPaths in
 * pixel coordinates. It fills their union white into a Shape image, which drawGlow uses to light
 * or darken Image, then paints the parts over it in gold, steel, crystal or metal gradients. When
 * a later part needs its own glow, the painter is ended, drawGlow runs with a new shape and the
 * painter is begun again, so paint order decides what covers what.
 */
#include "emblems.h"

#include "painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

namespace art
{

namespace
{

// Walks 2 * Points vertices at steps of 180 / Points degrees, alternating Outer and Inner radii.
// The - pi/2 turns angle 0 to straight up on screen. With Points 4 and rotation 0 the tips point
// up, right, down and left; with rotation 45 they point diagonally.
QPainterPath starPath(QPointF Centre, int Points, qreal Outer, qreal Inner, qreal RotationDegrees)
{
    QPainterPath Path;
    for (int I = 0; I < 2 * Points; ++I)
    {
        const qreal Angle = qDegreesToRadians(RotationDegrees + 180.0 * I / Points) - M_PI / 2;
        const qreal Radius = (I % 2 == 0) ? Outer : Inner;
        const QPointF P = Centre + QPointF(qCos(Angle) * Radius, qSin(Angle) * Radius);
        if (I == 0)
            Path.moveTo(P);
        else
            Path.lineTo(P);
    }
    Path.closeSubpath();
    return Path;
}

QLinearGradient goldGradient(qreal Top, qreal Bottom)
{
    QLinearGradient Gradient(0, Top, 0, Bottom);
    Gradient.setColorAt(0.0, GoldLight);
    Gradient.setColorAt(0.45, Gold);
    Gradient.setColorAt(0.55, GoldDark);
    Gradient.setColorAt(1.0, mix(Gold, GoldLight, 0.3));
    return Gradient;
}

// One blade of the "V": a long tapered shape from the upper corner down to the point.
QPainterPath bladePath(qreal S, bool Left)
{
    // Coordinates are around the origin, with the blade's point on the vertical axis, and Sign
    // mirrors the left blade. For S 100 the left blade runs from (-30, -25) and (-20, -25) down to
    // (0, 20) and (0, 31). The caller moves the pair into place.
    const qreal Sign = Left ? -1 : 1;
    QPainterPath Path;
    Path.moveTo(Sign * 0.30 * S, -0.25 * S);
    Path.lineTo(Sign * 0.20 * S, -0.25 * S);
    Path.lineTo(0, 0.20 * S);
    Path.lineTo(0, 0.31 * S);
    Path.closeSubpath();
    // A notch near the top, like a blade's guard.
    QPainterPath Guard;
    // The guard spans y -0.30 S to -0.265 S, just above the blade's top edge at -0.25 S, and
    // reaches further out on both sides than the blade.
    Guard.moveTo(Sign * 0.335 * S, -0.30 * S);
    Guard.lineTo(Sign * 0.165 * S, -0.30 * S);
    Guard.lineTo(Sign * 0.18 * S, -0.265 * S);
    Guard.lineTo(Sign * 0.32 * S, -0.265 * S);
    Guard.closeSubpath();
    return Path.united(Guard);
}

} // namespace

// A square image of Size pixels, with every measure a fraction of Size. For example, the ring's
// outer radius of 0.36 is 92.16 pixels at 256.
QImage vestraEmblem(int Size)
{
    const qreal S = Size;
    QImage Shape = newImage(Size, Size);
    QImage Image = newImage(Size, Size);
    const QPointF Centre(S / 2, S / 2);

    QPainterPath Ring;
    Ring.addEllipse(Centre, 0.36 * S, 0.36 * S);
    QPainterPath Inner;
    Inner.addEllipse(Centre, 0.315 * S, 0.315 * S);
    // The ring band is 0.045 S wide, between radii 0.315 and 0.36. The big star's tips reach 0.48
    // S, almost the image edge at 0.5 S, and the small star, turned 45 degrees, reaches 0.40 S.
    const QPainterPath RingBand = Ring.subtracted(Inner);
    const QPainterPath Star = starPath(Centre, 4, 0.48 * S, 0.075 * S, 0);
    const QPainterPath SmallStar = starPath(Centre, 4, 0.40 * S, 0.06 * S, 45);

    // The blades meet on the centre line, and the pair is moved to the image centre and 0.035 S
    // lower. The gem is a diamond 0.13 S wide and 0.22 S tall, centred 0.06 S above the centre.
    QPainterPath Blades = bladePath(S, true).united(bladePath(S, false));
    Blades.translate(Centre + QPointF(0, 0.035 * S));
    QPainterPath Gem;
    const QPointF GemCentre = Centre + QPointF(0, -0.06 * S);
    Gem.moveTo(GemCentre + QPointF(0, -0.11 * S));
    Gem.lineTo(GemCentre + QPointF(0.065 * S, 0));
    Gem.lineTo(GemCentre + QPointF(0, 0.11 * S));
    Gem.lineTo(GemCentre + QPointF(-0.065 * S, 0));
    Gem.closeSubpath();

    {
        QPainter Painter(&Shape);
        Painter.setRenderHint(QPainter::Antialiasing);
        // Only the ring and the stars form this mask. The blades and the gem get their own glows
        // later.
        Painter.fillPath(Ring.united(Star).united(SmallStar), Qt::white);
    }
    // A wide arcane halo, then a tight warm rim, give the crest its light.
    drawGlow(Image, Shape, Arcane, qRound(0.09 * S), 0.9);
    drawGlow(Image, Shape, Ember, qRound(0.025 * S), 0.5);

    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);

    // The disc inside the ring: night sky deepening to the rim.
    QRadialGradient Sky(Centre + QPointF(0, -0.08 * S), 0.36 * S);
    Sky.setColorAt(0.0, QColor(0x24, 0x3B, 0x62));
    Sky.setColorAt(0.6, QColor(0x12, 0x1D, 0x33));
    Sky.setColorAt(1.0, QColor(0x08, 0x0C, 0x16));
    Painter.fillPath(Inner, Sky);

    // The pen is at least one pixel wide, and 0.008 S once Size passes 125, such as 2.048 at 256.
    const QPen Outline(QColor(0x1A, 0x10, 0x04, 220), qMax<qreal>(1.0, 0.008 * S));
    Painter.setPen(Outline);
    Painter.setBrush(goldGradient(Centre.y() - 0.40 * S, Centre.y() + 0.40 * S));
    // Subtracting the disc leaves the stars only outside it. The small star is drawn first so the
    // big one covers it, and the ring last so it lies over where the star arms meet it.
    Painter.drawPath(SmallStar.subtracted(Inner));
    Painter.drawPath(Star.subtracted(Inner));
    Painter.drawPath(RingBand);
    // Faint star rays inside the disc, seen through the glass of the crest.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(withAlpha(GoldLight, 40));
    // The stars' parts inside the disc, at low alpha and with no outline.
    Painter.drawPath(Star.intersected(Inner));

    // An engraved line along the ring.
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(withAlpha(GoldLight, 150), qMax<qreal>(0.8, 0.005 * S)));
    // Radius 0.3375 S lies midway between the ring's 0.315 S and 0.36 S.
    Painter.drawEllipse(Centre, 0.3375 * S, 0.3375 * S);

    // The blades, with a lit and a shaded half each.
    QImage BladeShape = newImage(Size, Size);
    {
        QPainter ShapePainter(&BladeShape);
        ShapePainter.setRenderHint(QPainter::Antialiasing);
        ShapePainter.fillPath(Blades, Qt::white);
    }
    // The painter is ended while drawGlow works on Image with the blades' shape, in black and
    // offset 0.012 S down. It is then begun again with its settings set anew.
    Painter.end();
    drawGlow(Image, BladeShape, QColor(0, 0, 0), qRound(0.03 * S), 1.0, QPoint(0, qRound(0.012 * S)));
    Painter.begin(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Outline);
    // A horizontal gradient across 0.6 S, close to the blades' 0.67 S span, with a step at the
    // centre so one blade reads lit and the other shaded.
    QLinearGradient Steel(Centre.x() - 0.3 * S, 0, Centre.x() + 0.3 * S, 0);
    Steel.setColorAt(0.0, GoldLight);
    Steel.setColorAt(0.48, Gold);
    Steel.setColorAt(0.52, GoldDark);
    Steel.setColorAt(1.0, Gold);
    Painter.setBrush(Steel);
    Painter.drawPath(Blades);

    // The gem between the blades.
    QImage GemShape = newImage(Size, Size);
    {
        QPainter ShapePainter(&GemShape);
        ShapePainter.setRenderHint(QPainter::Antialiasing);
        ShapePainter.fillPath(Gem, Qt::white);
    }
    Painter.end();
    drawGlow(Image, GemShape, Arcane, qRound(0.06 * S), 1.6);
    Painter.begin(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    // The crystal gradient runs diagonally from the gem's upper left to its lower right.
    QLinearGradient Crystal(GemCentre + QPointF(-0.06 * S, -0.1 * S), GemCentre + QPointF(0.06 * S, 0.1 * S));
    Crystal.setColorAt(0.0, QColor(0xE6, 0xF8, 0xFF));
    Crystal.setColorAt(0.5, Arcane);
    Crystal.setColorAt(1.0, QColor(0x14, 0x4E, 0x9A));
    Painter.setPen(QPen(QColor(0x06, 0x1A, 0x33), qMax<qreal>(0.8, 0.006 * S)));
    Painter.setBrush(Crystal);
    Painter.drawPath(Gem);
    // Facet lines.
    Painter.setPen(QPen(withAlpha(Qt::white, 120), qMax<qreal>(0.6, 0.004 * S)));
    // The two facet lines join opposite corners of the diamond.
    Painter.drawLine(GemCentre + QPointF(0, -0.11 * S), GemCentre + QPointF(0, 0.11 * S));
    Painter.drawLine(GemCentre + QPointF(-0.065 * S, 0), GemCentre + QPointF(0.065 * S, 0));
    return Image;
}

QImage vestraWordmark(int Width)
{
    const qreal W = Width;
    // The height is 0.36 of the width, rounded: 180 for a width of 500.
    const int Height = qRound(W * 0.36);
    QImage Shape = newImage(Width, Height);
    QImage Image = newImage(Width, Height);

    const QFont TitleFont = houseFont(W * 0.19, true, W * 0.018);
    const QFont SubFont = houseFont(W * 0.075, true, W * 0.045);
    QPainterPath Title = textPath(QStringLiteral("VESTRA"), TitleFont, QPointF(W / 2, Height * 0.36));
    // Stretch the title to the full width so the mark keeps its proportions whatever the font's metrics.
    {
        const QRectF Box = Title.boundingRect();
        QTransform Fit;
        Fit.translate(W / 2, Box.center().y());
        // Scales only horizontally, about the image's vertical centre line, so the title's box
        // becomes 0.96 W wide. A 400-wide box at W 500 is scaled by 480 / 400 = 1.2.
        Fit.scale(W * 0.96 / Box.width(), 1.0);
        Fit.translate(-W / 2, -Box.center().y());
        Title = Fit.map(Title);
    }
    const QPainterPath Sub =
        textPath(QStringLiteral("ONLINE"), SubFont, QPointF(W / 2 + W * 0.022, Height * 0.82));
    const QRectF TitleBox = Title.boundingRect();
    const QRectF SubBox = Sub.boundingRect();

    // Rules with diamonds on both sides of "ONLINE".
    QPainterPath Rules;
    const qreal RuleY = SubBox.center().y();
    const qreal Gap = W * 0.03;
    for (int Side = -1; Side <= 1; Side += 2)
    {
        // Each side's rule runs from Near, 0.03 W out from the subtitle, to Far, 0.02 W in from
        // the title's edge. It is 0.006 W thick at Near and narrows to a point at Far, with a
        // diamond of half-diagonal 0.011 W centred on Near.
        const qreal Near = Side < 0 ? SubBox.left() - Gap : SubBox.right() + Gap;
        const qreal Far = Side < 0 ? TitleBox.left() + W * 0.02 : TitleBox.right() - W * 0.02;
        QPainterPath Line;
        Line.moveTo(Near, RuleY - W * 0.003);
        Line.lineTo(Far, RuleY);
        Line.lineTo(Near, RuleY + W * 0.003);
        Line.closeSubpath();
        Rules.addPath(Line);
        const qreal D = W * 0.011;
        QPainterPath Diamond;
        Diamond.moveTo(Near, RuleY - D);
        Diamond.lineTo(Near + D, RuleY);
        Diamond.lineTo(Near, RuleY + D);
        Diamond.lineTo(Near - D, RuleY);
        Diamond.closeSubpath();
        Rules.addPath(Diamond);
    }
    // QPainterPath fills odd-even by default, which would leave the overlap of each diamond and
    // its wedge empty. Winding fill makes both solid.
    Rules.setFillRule(Qt::WindingFill);

    {
        QPainter Painter(&Shape);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.fillPath(Title, Qt::white);
        Painter.fillPath(Sub, Qt::white);
        Painter.fillPath(Rules, Qt::white);
    }
    // Both glows use the same mask: a black one 0.008 W lower, then a wide one in Arcane.
    drawGlow(Image, Shape, QColor(0, 0, 0), qRound(W * 0.02), 1.5, QPoint(0, qRound(W * 0.008)));
    drawGlow(Image, Shape, Arcane, qRound(W * 0.05), 0.55);

    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(QPen(QColor(0x1A, 0x10, 0x04), qMax<qreal>(1.0, W * 0.005)));
    // The gold ramp spans the title's own box, so the step falls at the same height in every
    // letter.
    Painter.setBrush(goldGradient(TitleBox.top(), TitleBox.bottom()));
    Painter.drawPath(Title);
    // A bright engraved edge along the top of the letters.
    Painter.save();
    // Clipping to the letters and stroking their outline 0.004 W lower keeps the line only where
    // the moved edges fall inside the letters, as along their tops. It drops the line below their
    // bottoms. save and restore remove the clip afterwards.
    Painter.setClipPath(Title);
    Painter.setPen(QPen(withAlpha(Qt::white, 110), qMax<qreal>(0.8, W * 0.004)));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawPath(Title.translated(0, W * 0.004));
    Painter.restore();

    Painter.setPen(Qt::NoPen);
    Painter.setBrush(TextColour);
    Painter.drawPath(Sub);
    // This ramp spans 0.012 W above and below the rules, just covering the diamonds' 0.011 W.
    Painter.setBrush(goldGradient(RuleY - W * 0.012, RuleY + W * 0.012));
    Painter.drawPath(Rules);
    return Image;
}

// The monogram fills an H by H square at the left, with the name to its right. Width only sets the
// image's width.
QImage quellinLogo(int Width, int Height)
{
    QImage Image = newImage(Width, Height);
    QImage Shape = newImage(Width, Height);
    const qreal H = Height;
    const QPointF Centre(H / 2, H / 2);

    // The monogram: a "Q" ring whose tail is a falling drop, the spring the name comes from.
    QPainterPath Ring;
    Ring.addEllipse(Centre, H * 0.40, H * 0.40);
    QPainterPath Hole;
    Hole.addEllipse(Centre, H * 0.29, H * 0.29);
    QPainterPath Tail;
    // The tail leaves the hole low on the right and reaches out to (0.48 H, 0.47 H) from the
    // centre, near the square's lower right corner, then returns by a second curve.
    Tail.moveTo(Centre + QPointF(H * 0.10, H * 0.16));
    Tail.cubicTo(Centre + QPointF(H * 0.24, H * 0.24), Centre + QPointF(H * 0.36, H * 0.40),
                 Centre + QPointF(H * 0.48, H * 0.47));
    Tail.cubicTo(Centre + QPointF(H * 0.34, H * 0.48), Centre + QPointF(H * 0.18, H * 0.36),
                 Centre + QPointF(H * 0.04, H * 0.24));
    Tail.closeSubpath();
    QPainterPath Drop;
    const QPointF DropTop = Centre + QPointF(0, -H * 0.19);
    Drop.moveTo(DropTop);
    Drop.cubicTo(DropTop + QPointF(H * 0.05, H * 0.10), DropTop + QPointF(H * 0.11, H * 0.17),
                 DropTop + QPointF(H * 0.11, H * 0.24));
    // The arc's rect is a circle of radius 0.11 H, centred 0.24 H below the drop's top. From 0
    // degrees, a sweep of -180 runs clockwise on screen through its lowest point. The drop
    // therefore ends 0.35 H below its top, at 0.16 H below the centre, inside the hole of radius
    // 0.29 H.
    Drop.arcTo(QRectF(DropTop + QPointF(-H * 0.11, H * 0.13), QSizeF(H * 0.22, H * 0.22)), 0, -180);
    Drop.cubicTo(DropTop + QPointF(-H * 0.11, H * 0.17), DropTop + QPointF(-H * 0.05, H * 0.10), DropTop);
    const QPainterPath Mark = Ring.subtracted(Hole).united(Tail);

    const QFont NameFont = houseFont(H * 0.50, true, H * 0.10);
    QPainterPath Name;
    Name.addText(0, 0, NameFont, QStringLiteral("QUELLIN"));
    const QRectF NameBox = Name.boundingRect();
    // Moves the name so its left edge is at 1.12 H, right of the ring's edge at 0.90 H, with its
    // box centred on H / 2. At H 40 the name starts at 44.8.
    Name.translate(H * 1.12 - NameBox.left(), H / 2 - NameBox.center().y());

    {
        QPainter Painter(&Shape);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.fillPath(Mark, Qt::white);
        Painter.fillPath(Drop, Qt::white);
        Painter.fillPath(Name, Qt::white);
    }
    // One black glow under all three parts, offset one pixel down.
    drawGlow(Image, Shape, QColor(0, 0, 0), qRound(H * 0.10), 1.6, QPoint(0, 1));

    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient Metal(0, Centre.y() - H * 0.4, 0, Centre.y() + H * 0.4);
    Metal.setColorAt(0.0, QColor(0xF2, 0xF2, 0xE2));
    Metal.setColorAt(1.0, QColor(0xA8, 0xA8, 0x8E));
    Painter.fillPath(Mark, Metal);
    // The water ramp spans exactly the drop's height, 0.35 H from its top.
    QLinearGradient Water(DropTop, DropTop + QPointF(0, H * 0.35));
    Water.setColorAt(0.0, QColor(0xB8, 0xEC, 0xFF));
    Water.setColorAt(1.0, QColor(0x2E, 0x8C, 0xD8));
    Painter.fillPath(Drop, Water);
    Painter.fillPath(Name, TextColour);
    return Image;
}

} // namespace art
