/*
 * Paints the controls, each function returning a fresh image built up in layers with QPainter: a
 * dark outline, a gradient body, then highlights, a rim or a mark on top. Shapes are
 * QPainterPaths, often made by uniting a path with a QPainterPathStroker stroke. Where a glow is
 * wanted, the shape is first filled white into a separate image, which drawGlow receives with the
 * target before the shape's own fill is painted over it. The button and the progress bar trough
 * share ButtonWidth and ButtonHeight. The bar's fill is 4 pixels smaller in each direction.
 */
#include "controls.h"

#include "painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

namespace art
{

namespace
{

constexpr int ButtonWidth = 98;
constexpr int ButtonHeight = 40;

QPainterPath roundedRect(const QRectF& Rect, qreal Radius)
{
    QPainterPath Path;
    Path.addRoundedRect(Rect, Radius, Radius);
    return Path;
}

} // namespace

QImage button(const QColor& Base, EButtonState State)
{
    QImage Image = newImage(ButtonWidth, ButtonHeight);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    // With antialiasing, rects on half-pixel coordinates put their edges on pixel boundaries.
    // Outer widened by half a pixel fills the whole 98 by 40 image. Inner, one pixel inside, spans
    // 1.5 to 96.5 across and 1.5 to 38.5 down.
    const QRectF Outer(0.5, 0.5, ButtonWidth - 1, ButtonHeight - 1);
    const QRectF Inner = Outer.adjusted(1, 1, -1, -1);

    // QColor::lighter(122) raises brightness to 122 percent, and darker(125) divides it by 1.25.
    // Idle keeps Base unchanged.
    QColor Face = Base;
    if (State == EButtonState::Hover)
        Face = Base.lighter(122);
    else if (State == EButtonState::Pressed)
        Face = Base.darker(125);

    // Dark outline that separates the button from any background.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x03, 0x04, 0x08, 235));
    Painter.drawPath(roundedRect(Outer.adjusted(-0.5, -0.5, 0.5, 0.5), 4));

    QLinearGradient Body(0, Inner.top(), 0, Inner.bottom());
    // Pressed reverses the shading, dark at the top. The other states have a bright top and a
    // sharp step between 0.48 and 0.52 that splits the face into two bands.
    if (State == EButtonState::Pressed)
    {
        Body.setColorAt(0.0, Face.darker(170));
        Body.setColorAt(0.35, Face.darker(110));
        Body.setColorAt(1.0, Face);
    }
    else
    {
        Body.setColorAt(0.0, Face.lighter(150));
        Body.setColorAt(0.48, Face);
        Body.setColorAt(0.52, Face.darker(118));
        Body.setColorAt(1.0, Face.darker(185));
    }
    const QPainterPath BodyPath = roundedRect(Inner, 3);
    Painter.setBrush(Body);
    Painter.drawPath(BodyPath);

    // The clip keeps the shadow, gloss and light inside the body, so none of them covers the
    // outline. restore drops the clip before the rim is drawn.
    Painter.save();
    Painter.setClipPath(BodyPath);
    if (State == EButtonState::Pressed)
    {
        // Pressed: the face sinks, a shadow falls from the top edge.
        QLinearGradient Shadow(0, Inner.top(), 0, Inner.top() + 8);
        Shadow.setColorAt(0.0, QColor(0, 0, 0, 150));
        Shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
        Painter.fillRect(Inner, Shadow);
    }
    else
    {
        // Gloss on the upper half.
        QLinearGradient Gloss(0, Inner.top(), 0, Inner.center().y());
        Gloss.setColorAt(0.0, QColor(255, 255, 255, State == EButtonState::Hover ? 70 : 50));
        Gloss.setColorAt(1.0, QColor(255, 255, 255, 8));
        Painter.fillRect(QRectF(Inner.left(), Inner.top(), Inner.width(), Inner.height() / 2), Gloss);
        // Light rising from the lower edge, stronger under the pointer.
        QRadialGradient Rise(QPointF(Inner.center().x(), Inner.bottom() + 6), Inner.width() * 0.7);
        const QColor RiseColour = Face.lighter(State == EButtonState::Hover ? 190 : 150);
        const int RiseAlpha = State == EButtonState::Hover ? 255 : 120;
        // Stops along a bell curve, so the light has no visible edge.
        for (int Stop = 0; Stop <= 8; ++Stop)
        {
            // Alpha is RiseAlpha times exp(-4T^2) times (1 - T), which reaches zero at the rim.
            // Under hover, T = 0.5 gives 255 * 0.368 * 0.5, about 47.
            const qreal T = Stop / 8.0;
            Rise.setColorAt(T, withAlpha(RiseColour, qRound(RiseAlpha * qExp(-4.0 * T * T) * (1 - T))));
        }
        // The transform squashes everything by 0.35 vertically about the gradient's centre at y
        // 44.5, which is 6 below Inner's bottom at 38.5. This turns the 66.5-pixel circle into an
        // ellipse about 23 pixels high. The fill rect is enlarged because it is squashed too: its
        // top at -58.5 lands near 8.5 and its bottom at 58.5 near 49.4, which still covers every
        // row the ellipse lights inside the image.
        Painter.setTransform(QTransform()
                                 .translate(Inner.center().x(), Inner.bottom() + 6)
                                 .scale(1.0, 0.35)
                                 .translate(-Inner.center().x(), -(Inner.bottom() + 6)));
        Painter.fillRect(QRectF(Inner.left(), Inner.top() - 60, Inner.width(), Inner.height() + 80), Rise);
        Painter.resetTransform();
    }
    Painter.restore();

    // Rim: a thin gold bevel, bright along the top and darker along the bottom, ties the buttons to the
    // frames.
    QLinearGradient Rim(0, Inner.top(), 0, Inner.bottom());
    if (State == EButtonState::Pressed)
    {
        Rim.setColorAt(0.0, withAlpha(mix(GoldDark, Qt::black, 0.4), 230));
        Rim.setColorAt(1.0, withAlpha(mix(Gold, Face, 0.3), 200));
    }
    else
    {
        const bool Hover = State == EButtonState::Hover;
        Rim.setColorAt(0.0, withAlpha(Hover ? QColor(0xFF, 0xF6, 0xD0) : GoldLight, 235));
        Rim.setColorAt(0.5, withAlpha(mix(Gold, Face, 0.35), 200));
        Rim.setColorAt(1.0, withAlpha(Hover ? Gold : GoldDark, 235));
    }
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(QBrush(Rim), 1));
    // The 1-pixel pen on a path inset half a pixel covers the band 1.5 to 2.5 in from the image
    // edges, the first pixel inside Inner.
    Painter.drawPath(roundedRect(Inner.adjusted(0.5, 0.5, -0.5, -0.5), 2.5));
    // The painter is ended while addGrain gets the image, then begun again. begin resets the
    // painter's settings, so antialiasing is set anew. addGrain's last argument differs with each
    // state (Idle 0, Hover 1, Pressed 2, times 31) and each base colour, in unsigned arithmetic
    // that wraps at 2^32.
    Painter.end();
    // A little grain makes the face read as enamel rather than plastic.
    addGrain(Image, 2, 0xB077u + quint32(State) * 31 + quint32(Base.rgb()));
    Painter.begin(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    // Only Hover gets a faint white line one pixel inside the rim.
    if (State == EButtonState::Hover)
    {
        Painter.setPen(QPen(withAlpha(Qt::white, 45), 1));
        Painter.drawPath(roundedRect(Inner.adjusted(1.5, 1.5, -1.5, -1.5), 2));
    }
    return Image;
}

// Each case builds one path in 24 by 24 coordinates. The shared code below fills that path white
// into Shape for drawGlow, then paints it with a vertical gradient.
QImage icon(EIcon Kind)
{
    constexpr int Size = 24;
    QPainterPath Path;
    switch (Kind)
    {
    case EIcon::Play:
    {
        // Triangle with softened corners, shifted right so it looks centred.
        QPainterPath Triangle;
        Triangle.moveTo(7.5, 4.5);
        Triangle.lineTo(19.5, 12);
        Triangle.lineTo(7.5, 19.5);
        Triangle.closeSubpath();
        QPainterPathStroker Round;
        Round.setWidth(2.5);
        Round.setJoinStyle(Qt::RoundJoin);
        // Uniting the triangle with its 2.5-wide, round-joined stroke grows it by 1.25 pixels and
        // rounds its corners.
        Path = Triangle.united(Round.createStroke(Triangle));
        break;
    }
    case EIcon::Download:
    {
        QPainterPath Arrow;
        Arrow.moveTo(10, 3);
        Arrow.lineTo(14, 3);
        Arrow.lineTo(14, 10.5);
        Arrow.lineTo(18, 10.5);
        Arrow.lineTo(12, 16.5);
        Arrow.lineTo(6, 10.5);
        Arrow.lineTo(10, 10.5);
        Arrow.closeSubpath();
        // The tray is an open three-sided path. Only its stroke, with round caps and joins,
        // becomes part of the icon.
        QPainterPath Tray;
        Tray.moveTo(3.5, 15);
        Tray.lineTo(3.5, 20.5);
        Tray.lineTo(20.5, 20.5);
        Tray.lineTo(20.5, 15);
        QPainterPathStroker Stroke;
        Stroke.setWidth(2.6);
        Stroke.setCapStyle(Qt::RoundCap);
        Stroke.setJoinStyle(Qt::RoundJoin);
        Path = Arrow.united(Stroke.createStroke(Tray));
        break;
    }
    case EIcon::Update:
    {
        // Two arcs chasing each other, each ending in an arrow head.
        QPainterPathStroker Stroke;
        Stroke.setWidth(2.6);
        Stroke.setCapStyle(Qt::FlatCap);
        const QRectF Circle(4.5, 4.5, 15, 15);
        for (int Half = 0; Half < 2; ++Half)
        {
            QPainterPath Arc;
            // Qt measures arc angles in degrees counter-clockwise from three o'clock. The two
            // halves start at 200 and 380 and each sweeps 120 degrees, leaving two 60-degree gaps.
            Arc.arcMoveTo(Circle, 200 + 180 * Half);
            Arc.arcTo(Circle, 200 + 180 * Half, 120);
            Path = Path.united(Stroke.createStroke(Arc));
            const QPointF End = Arc.currentPosition();
            // Tangent at the arc's end points counter-clockwise in screen coordinates.
            const qreal Angle = qDegreesToRadians(200.0 + 180 * Half + 120);
            // For a point (cos a, -sin a) on screen, the derivative with respect to a is (-sin a,
            // -cos a), the direction in which the sweep continues. Normal is the outward radius.
            // The head's tip lies 4.8 ahead of the arc's end, and its 8.4-wide base straddles the
            // stroke 0.8 behind. The flat cap ends the stroke squarely under the head.
            const QPointF Tangent(-qSin(Angle), -qCos(Angle));
            const QPointF Normal(qCos(Angle), -qSin(Angle));
            QPainterPath Head;
            Head.moveTo(End + Tangent * 4.8);
            Head.lineTo(End + Normal * 4.2 - Tangent * 0.8);
            Head.lineTo(End - Normal * 4.2 - Tangent * 0.8);
            Head.closeSubpath();
            Path = Path.united(Head);
        }
        break;
    }
    }

    QImage Shape = newImage(Size, Size);
    {
        QPainter Painter(&Shape);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.fillPath(Path, Qt::white);
    }
    QImage Image = newImage(Size, Size);
    drawGlow(Image, Shape, QColor(0, 0, 0), 3, 2.0, QPoint(0, 1));
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    // The fill runs from y 3 to 21, roughly the icons' top and bottom, fading from near white to
    // TextColour.
    QLinearGradient Fill(0, 3, 0, 21);
    Fill.setColorAt(0.0, QColor(0xFF, 0xFF, 0xF4));
    Fill.setColorAt(1.0, TextColour);
    Painter.fillPath(Path, Fill);
    return Image;
}

// Same 98 by 40 size as a button, so the contact sheet's mock draws the trough into the same face
// rect it uses for the button.
QImage progressBarBackground()
{
    QImage Image = newImage(ButtonWidth, ButtonHeight);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    const QRectF Outer(0, 0, ButtonWidth, ButtonHeight);
    // A trough cut into the panel: light lip along the bottom, shadow along the top.
    QLinearGradient Lip(0, 0, 0, ButtonHeight);
    Lip.setColorAt(0.0, QColor(0x00, 0x00, 0x00, 220));
    Lip.setColorAt(1.0, withAlpha(mix(SlateEdge, Gold, 0.35), 230));
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Lip);
    // The lip gradient fills the whole rect and the well covers all but one pixel of it. Only a
    // one-pixel rim of the lip shows, dark at the top and gold-tinted at the bottom.
    Painter.drawRoundedRect(Outer, 4, 4);
    QLinearGradient Well(0, 1, 0, ButtonHeight - 1);
    Well.setColorAt(0.0, QColor(0x02, 0x04, 0x08));
    Well.setColorAt(0.3, QColor(0x08, 0x0D, 0x17));
    Well.setColorAt(1.0, QColor(0x12, 0x1B, 0x2A));
    Painter.setBrush(Well);
    Painter.drawRoundedRect(Outer.adjusted(1, 1, -1, -1), 3, 3);
    // Faint engraved ticks make the empty trough read as a gauge.
    Painter.setPen(QPen(QColor(0x2A, 0x36, 0x4A, 120), 1));
    // Ticks sit at x 12, 22, up to 92, nine in all, each 3 pixels tall from y 33 to 36. The +0.5
    // centres each 1-pixel line on a pixel column.
    for (int X = 12; X < ButtonWidth - 4; X += 10)
        Painter.drawLine(QPointF(X + 0.5, ButtonHeight - 7), QPointF(X + 0.5, ButtonHeight - 4));
    return Image;
}

QImage progressBarChunk()
{
    // The chunk is stretched to the filled width, so it is uniform along its length.
    constexpr int Width = ButtonWidth - 4;
    constexpr int Height = ButtonHeight - 4;
    // 94 by 36, the trough's size with 2 pixels taken from each edge.
    QImage Image = newImage(Width, Height);
    QPainter Painter(&Image);
    QLinearGradient Fill(0, 0, 0, Height);
    Fill.setColorAt(0.0, QColor(0x8E, 0xDD, 0xFF));
    Fill.setColorAt(0.08, QColor(0x3C, 0x9E, 0xE0));
    Fill.setColorAt(0.5, QColor(0x1B, 0x68, 0xB0));
    Fill.setColorAt(0.52, QColor(0x14, 0x55, 0x96));
    Fill.setColorAt(1.0, QColor(0x0A, 0x2A, 0x55));
    Painter.fillRect(Image.rect(), Fill);
    // A light line on the second row and a dark one on the last give the chunk a lit top edge and
    // a shaded bottom edge.
    Painter.fillRect(QRect(0, 1, Width, 1), QColor(255, 255, 255, 90));
    Painter.fillRect(QRect(0, Height - 1, Width, 1), QColor(0, 0, 0, 140));
    return Image;
}

// Three nested rounded rects, 16, 14 and 12 pixels wide, make the dark outline, the gold frame
// (brighter when checked) and the dark well.
QImage checkBox(bool Checked)
{
    constexpr int Size = 16;
    QImage Image = newImage(Size, Size);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x01, 0x02, 0x04, 230));
    Painter.drawRoundedRect(QRectF(0, 0, Size, Size), 3, 3);
    QLinearGradient Frame(0, 1, 0, Size - 1);
    Frame.setColorAt(0.0, Checked ? GoldLight : mix(Gold, SlateEdge, 0.4));
    Frame.setColorAt(1.0, Checked ? GoldDark : mix(GoldDark, Slate, 0.5));
    Painter.setBrush(Frame);
    Painter.drawRoundedRect(QRectF(1, 1, Size - 2, Size - 2), 2.5, 2.5);
    QLinearGradient Well(0, 2, 0, Size - 2);
    Well.setColorAt(0.0, QColor(0x03, 0x05, 0x0A));
    Well.setColorAt(1.0, QColor(0x16, 0x20, 0x31));
    Painter.setBrush(Well);
    Painter.drawRoundedRect(QRectF(2, 2, Size - 4, Size - 4), 1.5, 1.5);
    if (Checked)
    {
        QPainterPath Tick;
        Tick.moveTo(4.2, 8.2);
        Tick.lineTo(6.9, 11.0);
        Tick.lineTo(12.0, 4.6);
        QPainterPathStroker Stroke;
        Stroke.setWidth(2.3);
        Stroke.setCapStyle(Qt::RoundCap);
        Stroke.setJoinStyle(Qt::RoundJoin);
        const QPainterPath Mark = Stroke.createStroke(Tick);
        // The painter is ended while drawGlow gets the image, then begun again with antialiasing
        // set anew. This puts the green glow under the tick's own gradient fill.
        Painter.end();
        QImage Shape = newImage(Size, Size);
        {
            QPainter ShapePainter(&Shape);
            ShapePainter.setRenderHint(QPainter::Antialiasing);
            ShapePainter.fillPath(Mark, Qt::white);
        }
        drawGlow(Image, Shape, QColor(0x8E, 0xD8, 0x38), 3, 1.2);
        Painter.begin(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient Fill(0, 4, 0, 12);
        Fill.setColorAt(0.0, QColor(0xE4, 0xFF, 0xB8));
        Fill.setColorAt(1.0, QColor(0x8E, 0xD8, 0x38));
        Painter.fillPath(Mark, Fill);
    }
    return Image;
}

QImage scrollBarTrack()
{
    // Stretched over the whole groove, so it varies only across the bar.
    QImage Image = newImage(12, 64);
    QPainter Painter(&Image);
    QLinearGradient Groove(0, 0, 12, 0);
    Groove.setColorAt(0.0, QColor(0x02, 0x03, 0x06, 230));
    Groove.setColorAt(0.25, QColor(0x0A, 0x10, 0x1B, 220));
    Groove.setColorAt(0.75, QColor(0x0E, 0x15, 0x22, 220));
    Groove.setColorAt(1.0, QColor(0x02, 0x03, 0x06, 230));
    Painter.fillRect(Image.rect(), Groove);
    // A 2-pixel line down the middle, on columns 5 and 6 of 12.
    Painter.fillRect(QRect(5, 0, 2, 64), QColor(0x25, 0x30, 0x42, 160));
    return Image;
}

QImage scrollBarHandle()
{
    // Six-pixel caps stay whole; the rows between them are stretched and so are all alike.
    QImage Image = newImage(12, 24);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x02, 0x03, 0x06, 230));
    // Radius 5 on a 10-wide rect makes both ends fully round. The metal is inset one pixel, and a
    // white stripe at x 3 to 5 lights its left side.
    Painter.drawRoundedRect(QRectF(1, 0, 10, 24), 5, 5);
    QLinearGradient Metal(2, 0, 10, 0);
    Metal.setColorAt(0.0, GoldLight);
    Metal.setColorAt(0.45, Gold);
    Metal.setColorAt(1.0, GoldDark);
    Painter.setBrush(Metal);
    Painter.drawRoundedRect(QRectF(2, 1, 8, 22), 4, 4);
    Painter.setBrush(withAlpha(Qt::white, 70));
    Painter.drawRoundedRect(QRectF(3, 2, 2, 20), 1, 1);
    return Image;
}

QImage scrollBarArrow(bool Up, bool Pressed)
{
    QImage Image = newImage(12, 12);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x02, 0x03, 0x06, 230));
    Painter.drawRoundedRect(QRectF(0, 0, 12, 12), 2.5, 2.5);
    QLinearGradient Face(0, 1, 0, 11);
    Face.setColorAt(0.0, Pressed ? QColor(0x0A, 0x10, 0x1A) : QColor(0x3A, 0x4A, 0x63));
    Face.setColorAt(1.0, Pressed ? QColor(0x1C, 0x27, 0x3A) : QColor(0x15, 0x1E, 0x2E));
    Painter.setBrush(Face);
    Painter.drawRoundedRect(QRectF(1, 1, 10, 10), 2, 2);
    // Pressed moves the triangle half a pixel down. Both triangles are centred on x 6; the up one
    // spans y 3.5 to 7.8 and the down one 4.2 to 8.5.
    const qreal Shift = Pressed ? 0.5 : 0.0;
    QPolygonF Triangle;
    if (Up)
        Triangle << QPointF(6, 3.5 + Shift) << QPointF(9, 7.8 + Shift) << QPointF(3, 7.8 + Shift);
    else
        Triangle << QPointF(6, 8.5 + Shift) << QPointF(9, 4.2 + Shift) << QPointF(3, 4.2 + Shift);
    Painter.setBrush(Pressed ? GoldLight : Gold);
    Painter.drawPolygon(Triangle);
    return Image;
}

} // namespace art
