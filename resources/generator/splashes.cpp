/*
 * Paints the launcher's splash cards and package logos into LogoWidth x LogoHeight images with
 * QPainter, using the crest and wordmark from emblems.h and the colours, fonts and image helpers
 * of the included headers. splashCard layers a vertical sky gradient, a tinted radial halo and
 * grain, then the crest, the wordmark, the caption, an optional still activity bar and a double
 * gold frame. packageLogo places the crest and wordmark and, for a non-empty ribbon, adds a
 * notched banner sized to its text. disabledLogo derives the greyed form from any finished logo.
 */
#include "splashes.h"

#include "emblems.h"
#include "painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace art
{

QImage splashCard(const QString& Caption, bool Busy, const QColor& HaloColour)
{
    const int W = LogoWidth;
    const int H = LogoHeight;
    // Splash windows are not translucent, so the card is opaque to its corners.
    QImage Image = newImage(W, H, Night);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient Sky(0, 0, 0, H);
    Sky.setColorAt(0.0, QColor(0x14, 0x20, 0x36));
    Sky.setColorAt(1.0, QColor(0x06, 0x09, 0x11));
    Painter.fillRect(Image.rect(), Sky);
    // (78, 84) lies 70 pixels right of and below the crest's drawing point (8, 14), half of the
    // 140 passed to vestraEmblem, so the halo's centre falls on that spot.
    QRadialGradient Halo(QPointF(78, 84), 150);
    Halo.setColorAt(0.0, withAlpha(HaloColour, 150));
    Halo.setColorAt(1.0, Qt::transparent);
    Painter.fillRect(Image.rect(), Halo);
    // The painter is ended before addGrain and begun again after it, so the two never work on the
    // image at once; antialiasing has to be set again after the new begin.
    Painter.end();
    addGrain(Image, 3, 0x5EED0001u);

    Painter.begin(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.drawImage(QPoint(8, 14), vestraEmblem(140));
    Painter.drawImage(QPoint(146, 40), vestraWordmark(160));

    Painter.setFont(houseFont(13, true, 1.2, true));
    Painter.setPen(TextColour);
    // The wordmark, this caption box and the activity track all centre on x = 226: 146 + 160 / 2
    // for the first two and 160 + 132 / 2 for the track.
    const QRectF CaptionBox(146, 104, 160, 22);
    Painter.drawText(CaptionBox, Qt::AlignHCenter | Qt::AlignVCenter, Caption);

    if (Busy)
    {
        // A still picture cannot move, so the bar shows a lit stretch fading out to suggest motion.
        const QRectF Track(160, 136, 132, 4);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor(0x05, 0x08, 0x10));
        // The dark backing is one pixel larger than the track on every side, (159, 135) to (293,
        // 141), so it rims the lit stretch.
        Painter.drawRoundedRect(Track.adjusted(-1, -1, 1, 1), 3, 3);
        // Across the 132-pixel track the stops fall near x = 233 (strongest tint), 242 (near-white
        // peak) and 252 (clear); past that the gradient stays clear, so the last 40 or so pixels
        // show only the dark backing.
        QLinearGradient Lit(Track.left(), 0, Track.right(), 0);
        Lit.setColorAt(0.0, withAlpha(Arcane, 30));
        Lit.setColorAt(0.55, withAlpha(Arcane, 230));
        Lit.setColorAt(0.62, QColor(0xE6, 0xF8, 0xFF));
        Lit.setColorAt(0.70, withAlpha(Arcane, 0));
        Painter.setBrush(Lit);
        Painter.drawRoundedRect(Track, 2, 2);
    }

    // Double frame: dark outer line, gold inner line, and small diamonds in the corners.
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(QColor(0x02, 0x03, 0x06), 2));
    // A 2-pixel pen centred on the line at 1 covers the outer two rows and columns; the 1-pixel
    // lines sit on .5 coordinates so each fills exactly one pixel row, rows 3 and 6 in from the
    // edge.
    Painter.drawRect(QRectF(1, 1, W - 2, H - 2));
    Painter.setPen(QPen(withAlpha(Gold, 200), 1));
    Painter.drawRect(QRectF(3.5, 3.5, W - 7, H - 7));
    Painter.setPen(QPen(withAlpha(Gold, 70), 1));
    Painter.drawRect(QRectF(6.5, 6.5, W - 13, H - 13));
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(GoldLight);
    // The diamonds centre on the corners of the bright inner line and reach 4 pixels each way, so
    // their outer tips reach -0.5 and are cut by the image edge.
    for (const QPointF& Corner :
         {QPointF(3.5, 3.5), QPointF(W - 3.5, 3.5), QPointF(3.5, H - 3.5), QPointF(W - 3.5, H - 3.5)})
    {
        QPolygonF Diamond;
        Diamond << Corner + QPointF(0, -4) << Corner + QPointF(4, 0) << Corner + QPointF(0, 4)
                << Corner + QPointF(-4, 0);
        Painter.drawPolygon(Diamond);
    }
    return Image;
}

QImage packageLogo(const QString& Ribbon, const QColor& RibbonColour)
{
    const int W = LogoWidth;
    const int H = LogoHeight;
    QImage Image = newImage(W, H);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    // The star's upper point just reaches the top row; the glow above it may fade out of the picture.
    Painter.drawImage(QPoint((W - 120) / 2, -2), vestraEmblem(120));
    // With W = 320 the 120-wide crest starts at x = 100 and the 190-wide wordmark at x = 65, so
    // both are centred.
    Painter.drawImage(QPoint((W - 190) / 2, 108), vestraWordmark(190));

    if (!Ribbon.isEmpty())
    {
        // A small banner across the crest's foot names the variant.
        const QFont Font = houseFont(11, true, 1.5);
        const QFontMetricsF Metrics(Font);
        const qreal TextWidth = Metrics.horizontalAdvance(Ribbon);
        // The band is the text width plus 12 pixels on each side, centred on W / 2: a 100-pixel
        // ribbon gives x 98 to 222 and rows 94 to 111, painted over the first three rows below the
        // wordmark's drawing point at 108.
        const QRectF Band(W / 2.0 - TextWidth / 2 - 12, 94, TextWidth + 24, 17);
        // The outline runs clockwise from the top-left corner and cuts a 5-pixel notch into each
        // end at mid-height, giving forked tails.
        QPainterPath Banner;
        Banner.moveTo(Band.topLeft());
        Banner.lineTo(Band.topRight());
        Banner.lineTo(Band.right() - 5, Band.center().y());
        Banner.lineTo(Band.bottomRight());
        Banner.lineTo(Band.bottomLeft());
        Banner.lineTo(Band.left() + 5, Band.center().y());
        Banner.closeSubpath();
        QLinearGradient Fill(0, Band.top(), 0, Band.bottom());
        Fill.setColorAt(0.0, RibbonColour.lighter(135));
        Fill.setColorAt(1.0, RibbonColour.darker(160));
        Painter.setPen(QPen(QColor(0x10, 0x0A, 0x02), 1));
        Painter.setBrush(Fill);
        Painter.drawPath(Banner);
        Painter.setPen(QPen(withAlpha(GoldLight, 170), 1));
        Painter.drawLine(QPointF(Band.left() + 3, Band.top() + 1.5),
                         QPointF(Band.right() - 3, Band.top() + 1.5));
        Painter.setFont(Font);
        // The text goes down twice: first one pixel lower in translucent black as a shadow, then
        // in light cream at the band's own position.
        Painter.setPen(QColor(0, 0, 0, 160));
        Painter.drawText(Band.translated(0, 1), Qt::AlignCenter, Ribbon);
        Painter.setPen(QColor(0xFF, 0xFB, 0xE8));
        Painter.drawText(Band, Qt::AlignCenter, Ribbon);
    }
    return Image;
}

QImage disabledLogo(const QImage& Logo)
{
    return desaturated(Logo, 0.85, 0.62);
}

} // namespace art
