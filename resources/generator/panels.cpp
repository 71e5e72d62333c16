/*
 * Paints the launcher's window background and its gold-edged ornamental surfaces. windowBackground
 * builds up layers, each painted over the last: a sky gradient, squashed nebula glows, seeded
 * stars, a moon, three midpoint-displaced ridges with a citadel and mist bands, then a ground
 * fade, a vignette and grain. The panel functions draw small tiles whose edges are meant to be
 * stretched or repeated. badge draws a round gold-rimmed coin carrying one of three glyphs. Every
 * random choice comes from a fixed seed, so the output is identical on each run.
 */
#include "panels.h"

#include "painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

#include <vector>

namespace art
{

namespace
{

// The background is drawn at 800 by 600, and the ridges produce one height per column of this
// width.
constexpr int BackgroundWidth = 800;
constexpr int BackgroundHeight = 600;
// First row of the part that the window shows unscaled.
constexpr int SceneTop = BackgroundHeight - 450;

// A ridge line by midpoint displacement: heights for every column, Roughness halving at each level.
std::vector<qreal> ridge(quint32 Seed, qreal Base, qreal Amplitude, qreal Roughness)
{
    // Ten levels give 1025 samples. Indices 0 and 1024 are the random end points, and each level
    // fills the midpoints between samples already known.
    const int Levels = 10; // 1024 samples cover 800 columns
    const int Count = (1 << Levels) + 1;
    std::vector<qreal> Height(Count, Base);
    Random Rng(Seed);
    Height.front() = Base + Rng.range(-Amplitude, Amplitude);
    Height.back() = Base + Rng.range(-Amplitude, Amplitude);
    qreal Spread = Amplitude;
    // Step runs 1024, 512, and so on down to 2. At Step 1024 only index 512 is set, from samples 0
    // and 1024; each later level halves the gap and shrinks the spread by Roughness. With
    // amplitude 46 and roughness 0.56, the levels displace by up to 46, then 25.8, then 14.4.
    for (int Step = Count - 1; Step > 1; Step /= 2)
    {
        for (int I = Step / 2; I < Count; I += Step)
            Height[I] = (Height[I - Step / 2] + Height[I + Step / 2]) / 2 + Rng.range(-Spread, Spread);
        Spread *= Roughness;
    }
    std::vector<qreal> Columns(BackgroundWidth + 1);
    for (int X = 0; X <= BackgroundWidth; ++X)
        Columns[X] = Height[size_t(X * (Count - 1) / BackgroundWidth)];
    return Columns;
}

QPainterPath ridgePath(const std::vector<qreal>& Heights)
{
    QPainterPath Path;
    // The outline starts at the bottom-left, follows the heights from left to right and returns
    // along the bottom, so filling it covers everything below the ridge.
    Path.moveTo(0, BackgroundHeight);
    for (size_t X = 0; X < Heights.size(); ++X)
        Path.lineTo(qreal(X), Heights[X]);
    Path.lineTo(BackgroundWidth, BackgroundHeight);
    Path.closeSubpath();
    return Path;
}

// A citadel on a crag: towers with pointed roofs and a few lit windows.
void drawCitadel(QPainter& Painter, qreal BaseX, qreal BaseY, const QColor& Body)
{
    struct TTower
    {
        qreal X, Width, Height, Roof;
    };
    // Tower X is relative to BaseX and Height rises above BaseY. Each wall reaches 20 pixels below
    // BaseY, so the foundations sink into ground that the ridge covers later.
    const TTower Towers[] = {{-34, 10, 34, 14}, {-22, 14, 52, 20}, {-6, 12, 74, 26},
                             {8, 16, 46, 18},   {22, 9, 30, 12},   {-44, 8, 20, 10}};
    QPainterPath Shape;
    Shape.addRect(QRectF(BaseX - 48, BaseY - 18, 80, 40));
    for (const TTower& Tower : Towers)
    {
        const QRectF Wall(BaseX + Tower.X, BaseY - Tower.Height, Tower.Width, Tower.Height + 20);
        Shape.addRect(Wall);
        QPolygonF Roof;
        // Roofs overhang the walls by 1.5 pixels on each side.
        Roof << QPointF(Wall.left() - 1.5, Wall.top()) << QPointF(Wall.center().x(), Wall.top() - Tower.Roof)
             << QPointF(Wall.right() + 1.5, Wall.top());
        Shape.addPolygon(Roof);
    }
    // Winding fill and simplification merge the overlapping rectangles and roofs into one outline
    // before the single fill.
    Shape.setFillRule(Qt::WindingFill);
    Painter.fillPath(Shape.simplified(), Body);
    // Windows glow like embers against the dusk.
    const QPointF Lights[] = {{-1, -56}, {-1, -48}, {-16, -36}, {14, -30}, {-29, -20}, {4, -12}, {-12, -8}};
    for (const QPointF& Light : Lights)
    {
        const QPointF P(BaseX + Light.x(), BaseY + Light.y());
        // A soft radial glow of radius 5 fills a 10-pixel square around each window, and a small
        // bright pane is then drawn on top of it.
        QRadialGradient Glow(P, 5);
        Glow.setColorAt(0.0, withAlpha(Ember, 140));
        Glow.setColorAt(1.0, Qt::transparent);
        Painter.fillRect(QRectF(P - QPointF(5, 5), QSizeF(10, 10)), Glow);
        Painter.fillRect(QRectF(P.x() - 0.8, P.y() - 1.5, 1.6, 3), QColor(0xFF, 0xD8, 0x8A));
    }
}

void fillMist(QPainter& Painter, qreal CentreY, qreal Thickness, int Alpha, const QColor& Colour)
{
    // The band spans CentreY ± Thickness and is strongest at its middle: fillMist at 448 with a
    // thickness of 36 covers rows 412 to 484 and peaks on row 448.
    QLinearGradient Mist(0, CentreY - Thickness, 0, CentreY + Thickness);
    Mist.setColorAt(0.0, Qt::transparent);
    Mist.setColorAt(0.5, withAlpha(Colour, Alpha));
    Mist.setColorAt(1.0, Qt::transparent);
    Painter.fillRect(QRectF(0, CentreY - Thickness, BackgroundWidth, 2 * Thickness), Mist);
}

} // namespace

QImage windowBackground()
{
    // The layers below are painted back to front, each covering what came before, so reordering
    // them changes what is visible.
    QImage Image = newImage(BackgroundWidth, BackgroundHeight, Night);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient Sky(0, 0, 0, BackgroundHeight);
    Sky.setColorAt(0.0, QColor(0x06, 0x0A, 0x16));
    // SceneTop / 600 is 0.25, so the sky changes shade at row 150, where the unscaled part begins.
    Sky.setColorAt(SceneTop / 600.0, QColor(0x08, 0x0E, 0x1C));
    Sky.setColorAt(0.62, QColor(0x17, 0x27, 0x45));
    Sky.setColorAt(0.72, QColor(0x1E, 0x2C, 0x48));
    Sky.setColorAt(1.0, QColor(0x04, 0x06, 0x0B));
    Painter.fillRect(Image.rect(), Sky);

    // Nebula clouds: soft coloured light behind the package logos.
    struct TCloud
    {
        QPointF Centre;
        qreal Radius;
        QColor Colour;
        qreal Squash;
    };
    const TCloud Clouds[] = {{{400, 250}, 330, QColor(0x1E, 0x4E, 0x8C, 95), 0.55},
                             {{210, 215}, 200, QColor(0x3A, 0x2A, 0x78, 70), 0.6},
                             {{610, 300}, 240, QColor(0x14, 0x5A, 0x78, 70), 0.5},
                             {{470, 390}, 300, QColor(0x7A, 0x4A, 0x2A, 45), 0.35}};
    for (const TCloud& Cloud : Clouds)
    {
        QRadialGradient Glow(Cloud.Centre, Cloud.Radius);
        Glow.setColorAt(0.0, Cloud.Colour);
        Glow.setColorAt(1.0, Qt::transparent);
        Painter.save();
        // Scaling about the cloud's centre squashes the round gradient vertically. A cloud of
        // radius 330 with Squash 0.55 reaches about 181 pixels up and down while still spreading
        // 330 sideways.
        Painter.translate(Cloud.Centre);
        Painter.scale(1.0, Cloud.Squash);
        Painter.translate(-Cloud.Centre);
        Painter.fillRect(QRectF(Cloud.Centre - QPointF(Cloud.Radius, Cloud.Radius),
                                QSizeF(2 * Cloud.Radius, 2 * Cloud.Radius)),
                         Glow);
        Painter.restore();
    }

    // Stars, thinning towards the horizon; a few bright ones get a cross of light.
    Random Stars(0x57A25u);
    // Stars fall in rows 0 to 430. Fade is 1 down to row 240 and then falls linearly to 0.05 at
    // row 430, so a star on row 340 gets half its alpha.
    for (int I = 0; I < 520; ++I)
    {
        const qreal X = Stars.range(0, BackgroundWidth);
        const qreal Y = Stars.range(0, 430);
        const qreal Fade = qBound<qreal>(0.0, (440 - Y) / 200.0, 1.0);
        const qreal Brightness = Stars.unit();
        // Squaring Brightness keeps most stars faint: brightness 0.5 gives alpha 90 and size
        // 0.775, while brightness 1 gives alpha 240 and size 1.6, both before Fade.
        const int Alpha = qRound((40 + 200 * Brightness * Brightness) * Fade);
        const qreal Size = 0.5 + 1.1 * Brightness * Brightness;
        const QColor Tint = mix(QColor(0xC8, 0xDC, 0xFF), QColor(0xFF, 0xEE, 0xCC), Stars.unit());
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(withAlpha(Tint, Alpha));
        Painter.drawEllipse(QPointF(X, Y), Size / 2 + 0.2, Size / 2 + 0.2);
        // Only stars brighter than 0.95 and below row 150 get a cross, drawn at a third of their
        // alpha.
        if (Brightness > 0.95 && Y > SceneTop)
        {
            Painter.setPen(QPen(withAlpha(Tint, Alpha / 3), 0.7));
            Painter.drawLine(QPointF(X - 4, Y), QPointF(X + 4, Y));
            Painter.drawLine(QPointF(X, Y - 4), QPointF(X, Y + 4));
        }
    }

    // A pale moon low on the left, veiled by the nebula.
    {
        const QPointF Moon(92, 238);
        QRadialGradient Halo(Moon, 90);
        Halo.setColorAt(0.0, QColor(0xB8, 0xCC, 0xF0, 70));
        Halo.setColorAt(1.0, Qt::transparent);
        Painter.fillRect(QRectF(Moon - QPointF(90, 90), QSizeF(180, 180)), Halo);
        QRadialGradient Face(Moon + QPointF(-8, -10), 40);
        Face.setColorAt(0.0, QColor(0xE6, 0xEC, 0xF4));
        Face.setColorAt(1.0, QColor(0x8C, 0x9C, 0xB8));
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Face);
        Painter.drawEllipse(Moon, 30, 30);
        // The shadowed crescent.
        QPainterPath Disc;
        Disc.addEllipse(Moon, 30, 30);
        QPainterPath Bite;
        Bite.addEllipse(Moon + QPointF(14, -6), 30, 30);
        // Intersecting the disc with a copy shifted right and up darkens the overlap, leaving the
        // lit crescent on the left.
        Painter.fillPath(Disc.intersected(Bite), QColor(0x14, 0x1E, 0x33, 200));
    }

    // Mountain ranges, far to near: bluer and lighter with distance.
    const auto Far = ridge(0xFA12u, 398, 46, 0.56);
    const auto Middle = ridge(0x31DDu, 452, 40, 0.54);
    const auto Near = ridge(0x0E4Au, 512, 30, 0.58);

    Painter.setPen(Qt::NoPen);
    Painter.fillPath(ridgePath(Far), QColor(0x1E, 0x2E, 0x4C));
    Painter.setPen(QPen(QColor(0x7C, 0x9E, 0xD8, 120), 1));
    Painter.setBrush(Qt::NoBrush);
    {
        // A separate open path draws only the crest line, because stroking the closed ridge
        // outline would also trace its sides and bottom.
        QPainterPath Crest;
        Crest.moveTo(0, Far[0]);
        for (size_t X = 1; X < Far.size(); ++X)
            Crest.lineTo(qreal(X), Far[X]);
        Painter.drawPath(Crest);
    }
    Painter.setPen(Qt::NoPen);
    fillMist(Painter, 448, 36, 70, QColor(0x4A, 0x64, 0x96));

    // The citadel is drawn before the middle ridge so that the ridge fill hides its lower walls;
    // it stands at column 676, 6 pixels below the crest there.
    drawCitadel(Painter, 676, Middle[676] + 6, QColor(0x0F, 0x17, 0x29));
    Painter.fillPath(ridgePath(Middle), QColor(0x0F, 0x17, 0x29));
    {
        QPainterPath Crest;
        Crest.moveTo(0, Middle[0]);
        for (size_t X = 1; X < Middle.size(); ++X)
            Crest.lineTo(qreal(X), Middle[X]);
        Painter.setPen(QPen(QColor(0xD9, 0x9A, 0x5A, 90), 1));
        Painter.drawPath(Crest);
        Painter.setPen(Qt::NoPen);
    }
    fillMist(Painter, 500, 30, 55, QColor(0x3A, 0x50, 0x7A));

    Painter.fillPath(ridgePath(Near), QColor(0x08, 0x0C, 0x16));
    // The ground under the hint area falls into darkness so the panels read clearly.
    QLinearGradient Ground(0, 500, 0, BackgroundHeight);
    Ground.setColorAt(0.0, Qt::transparent);
    Ground.setColorAt(1.0, QColor(0x02, 0x03, 0x06, 235));
    Painter.fillRect(QRectF(0, 500, BackgroundWidth, 100), Ground);

    // Vignette on the scene.
    QRadialGradient Vignette(QPointF(400, 380), 520);
    Vignette.setColorAt(0.55, Qt::transparent);
    Vignette.setColorAt(1.0, QColor(0, 0, 0, 170));
    // The vignette is squashed vertically by 0.75 about its centre, and the oversized rectangle
    // still covers the whole image after that transform.
    Painter.save();
    Painter.translate(400, 380);
    Painter.scale(1.0, 0.75);
    Painter.translate(-400, -380);
    Painter.fillRect(QRectF(-200, -300, 1200, 1400), Vignette);
    Painter.restore();
    // The painter is ended before addGrain edits the scanlines directly, so no painting is still
    // pending on the image.
    Painter.end();

    addGrain(Image, 3, 0xB6A1Du);
    return Image;
}

QImage clientPackagePanel()
{
    // Slice is the corner size that a nine-part stretch would keep intact, so ornaments must stay
    // within 16 pixels of each corner.
    constexpr int Size = 64;
    constexpr int Slice = 16;
    QImage Image = newImage(Size, Size);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    // Every line runs the panel's full length, so the repeated edges and middle tile seamlessly;
    // the ornaments stay inside the 16-pixel corners.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x01, 0x02, 0x05, 200));
    // Two stacked rounded fills give a dark 1-pixel rim around the translucent body. The
    // half-pixel coordinates on the strokes that follow centre the 1-pixel pens on pixel rows, so
    // they stay crisp.
    Painter.drawRoundedRect(QRectF(1, 1, Size - 2, Size - 2), 7, 7);
    Painter.setBrush(QColor(0x0B, 0x11, 0x1D, 205));
    Painter.drawRoundedRect(QRectF(2, 2, Size - 4, Size - 4), 6, 6);
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(withAlpha(Gold, 175), 1));
    Painter.drawRoundedRect(QRectF(4.5, 4.5, Size - 9, Size - 9), 4, 4);
    Painter.setPen(QPen(withAlpha(Gold, 55), 1));
    Painter.drawRoundedRect(QRectF(6.5, 6.5, Size - 13, Size - 13), 3, 3);

    // Corner ornaments: a small gold diamond with a short flourish along each edge.
    for (int Corner = 0; Corner < 4; ++Corner)
    {
        // Corner 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right; Sx and Sy mirror
        // the flourishes inward from each corner.
        const bool Right = Corner % 2 == 1;
        const bool Bottom = Corner >= 2;
        const QPointF P(Right ? Size - 4.5 : 4.5, Bottom ? Size - 4.5 : 4.5);
        const qreal Sx = Right ? -1 : 1;
        const qreal Sy = Bottom ? -1 : 1;
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor(0x01, 0x02, 0x05, 220));
        QPolygonF Shadow;
        // A dark diamond one pixel larger than the gold one gives it an outline.
        Shadow << P + QPointF(0, -4.5) << P + QPointF(4.5, 0) << P + QPointF(0, 4.5) << P + QPointF(-4.5, 0);
        Painter.drawPolygon(Shadow);
        QLinearGradient Metal(P - QPointF(3, 3), P + QPointF(3, 3));
        Metal.setColorAt(0.0, GoldLight);
        Metal.setColorAt(1.0, GoldDark);
        Painter.setBrush(Metal);
        QPolygonF Diamond;
        Diamond << P + QPointF(0, -3.5) << P + QPointF(3.5, 0) << P + QPointF(0, 3.5) << P + QPointF(-3.5, 0);
        Painter.drawPolygon(Diamond);
        Painter.setPen(QPen(withAlpha(GoldLight, 120), 1));
        // Flourishes run from 5 to 11 pixels from the diamond's centre; with that centre at 4.5
        // they end at 15.5, inside the 16-pixel corner.
        Painter.drawLine(P + QPointF(Sx * 5, Sy * 2.5), P + QPointF(Sx * (Slice - 5), Sy * 2.5));
        Painter.drawLine(P + QPointF(Sx * 2.5, Sy * 5), P + QPointF(Sx * 2.5, Sy * (Slice - 5)));
    }
    return Image;
}

QImage hintPanel()
{
    constexpr int Size = 40;
    QImage Image = newImage(Size, Size);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    // Rounded only at the top: the area runs to the window's lower edge.
    QPainterPath Body;
    // The body is 8 pixels taller than the image, so its lower rounded corners fall outside the
    // image and are cut off.
    Body.addRoundedRect(QRectF(0, 0, Size, Size + 8), 4, 4);
    Painter.fillPath(Body, QColor(0x04, 0x06, 0x0C, 215));
    QPainterPath Line;
    Line.addRoundedRect(QRectF(1.5, 1.5, Size - 3, Size + 8), 3, 3);
    Painter.setBrush(Qt::NoBrush);
    // The edge gradient spans only the top 6 pixels; below that the pen stays at the last stop, a
    // dim gold at alpha 90.
    QLinearGradient Edge(0, 0, 0, 6);
    Edge.setColorAt(0.0, withAlpha(GoldLight, 200));
    Edge.setColorAt(1.0, withAlpha(Gold, 90));
    Painter.setPen(QPen(QBrush(Edge), 1));
    Painter.drawPath(Line);
    // A faint second line under the top edge.
    Painter.setPen(QPen(withAlpha(Gold, 45), 1));
    Painter.drawLine(QPointF(4, 3.5), QPointF(Size - 4, 3.5));
    return Image;
}

QImage badge(EBadge Kind)
{
    constexpr int Size = 28;
    const QPointF Centre(Size / 2.0, Size / 2.0);
    QImage Image = newImage(Size, Size);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x01, 0x02, 0x05, 200));
    // Three concentric discs build the coin: a dark shadow of radius 13.8, the gold rim at 12.8
    // and the face at 11.3, leaving 1.5 pixels of rim visible.
    Painter.drawEllipse(Centre, 13.8, 13.8);
    QLinearGradient Rim(0, 1, 0, Size - 1);
    Rim.setColorAt(0.0, GoldLight);
    Rim.setColorAt(0.5, Gold);
    Rim.setColorAt(1.0, GoldDark);
    Painter.setBrush(Rim);
    Painter.drawEllipse(Centre, 12.8, 12.8);
    QRadialGradient Face(Centre + QPointF(0, -4), 13);
    Face.setColorAt(0.0, QColor(0x2A, 0x3C, 0x5C));
    Face.setColorAt(1.0, QColor(0x0C, 0x13, 0x20));
    Painter.setBrush(Face);
    Painter.drawEllipse(Centre, 11.3, 11.3);

    QPainterPath Glyph;
    switch (Kind)
    {
    case EBadge::Twitter:
    {
        // A small songbird in flight.
        QPainterPath Body;
        Body.moveTo(7.0, 17.0);
        Body.cubicTo(10.0, 20.5, 16.5, 20.5, 19.0, 14.5);
        Body.cubicTo(20.0, 12.5, 20.0, 10.8, 19.8, 10.0);
        Body.lineTo(21.8, 8.6);
        Body.lineTo(19.4, 8.8);
        Body.cubicTo(18.2, 7.0, 15.4, 7.0, 14.6, 9.4);
        Body.cubicTo(14.3, 10.4, 14.5, 11.2, 14.6, 11.6);
        Body.cubicTo(11.8, 11.6, 9.6, 10.4, 8.0, 8.6);
        Body.cubicTo(7.4, 10.4, 8.2, 12.0, 9.2, 12.8);
        Body.cubicTo(8.6, 12.8, 8.2, 12.6, 7.8, 12.4);
        Body.cubicTo(8.0, 14.0, 9.2, 15.0, 10.4, 15.4);
        Body.cubicTo(9.6, 16.6, 8.4, 17.1, 7.0, 17.0);
        Body.closeSubpath();
        Glyph = Body;
        break;
    }
    case EBadge::Discord:
    {
        // A chat bubble with a game pad's face: the community's meeting place.
        QPainterPath Bubble;
        Bubble.addRoundedRect(QRectF(6.5, 8.0, 15, 10.5), 4.5, 4.5);
        QPainterPath Tail;
        Tail.moveTo(9.0, 17.5);
        Tail.lineTo(8.0, 21.5);
        Tail.lineTo(12.5, 18.0);
        Tail.closeSubpath();
        QPainterPath Eyes;
        Eyes.addEllipse(QPointF(11.3, 13.0), 1.6, 1.9);
        Eyes.addEllipse(QPointF(16.7, 13.0), 1.6, 1.9);
        // Subtracting the eyes cuts holes through which the face shows.
        Glyph = Bubble.united(Tail).subtracted(Eyes);
        break;
    }
    case EBadge::About:
    {
        QPainterPath Letter;
        Letter.addEllipse(QPointF(14, 8.6), 1.9, 1.9);
        Letter.addRoundedRect(QRectF(12.4, 11.6, 3.2, 8.6), 1, 1);
        Letter.addRect(QRectF(11.2, 11.6, 2.4, 1.6));
        Letter.addRect(QRectF(11.0, 18.8, 6.0, 1.6));
        // The dot, stem and serifs overlap, so they are merged into one outline before filling.
        Letter.setFillRule(Qt::WindingFill);
        Glyph = Letter.simplified();
        break;
    }
    }
    // The pen is still NoPen from above. The glyph is filled twice: first as a dark copy shifted
    // 0.8 pixels down to act as a shadow, then lit on top.
    Painter.setBrush(QColor(0, 0, 0, 150));
    Painter.drawPath(Glyph.translated(0, 0.8));
    // The fill gradient spans rows 7 to 21, roughly the height of the glyphs, fading from near
    // white at the top to the launcher's text colour.
    QLinearGradient Fill(0, 7, 0, 21);
    Fill.setColorAt(0.0, QColor(0xFF, 0xFF, 0xF0));
    Fill.setColorAt(1.0, TextColour);
    Painter.setBrush(Fill);
    Painter.drawPath(Glyph);
    return Image;
}

} // namespace art
