/*
 * Supplies the drawing helpers every picture shares. Images are premultiplied ARGB32, and blurred,
 * tinted and drawGlow chain together so a shape becomes a coloured, softened halo painted onto a
 * target. Random gives a seeded xorshift sequence that addGrain and the pictures draw from, so
 * each run yields identical pixels. addGrain and desaturated edit scanlines directly, assume
 * premultiplied pixels, and clamp every colour channel to the alpha.
 */
#include "painting.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace art
{

// Premultiplied ARGB32 is the format the other helpers read scanlines in; the default fill is
// transparent.
QImage newImage(int Width, int Height, const QColor& Fill)
{
    QImage Image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Fill);
    return Image;
}

QFont houseFont(qreal PixelSize, bool Bold, qreal Spacing, bool SmallCaps)
{
    QFont Font(QStringLiteral("Liberation Sans"));
    // Pixel sizes are rounded, so 12.4 gives 12 pixels and 12.6 gives 13.
    Font.setPixelSize(qRound(PixelSize));
    Font.setBold(Bold);
    // Unhinted, antialiased outlines keep glyph shapes free of grid snapping.
    Font.setHintingPreference(QFont::PreferNoHinting);
    Font.setStyleStrategy(QFont::PreferAntialias);
    if (Spacing != 0)
        Font.setLetterSpacing(QFont::AbsoluteSpacing, Spacing);
    if (SmallCaps)
        Font.setCapitalization(QFont::SmallCaps);
    return Font;
}

QColor mix(const QColor& A, const QColor& B, qreal T)
{
    // T of 0 gives A and T of 1 gives B; for red going from 0 to 200 at T 0.25 the result is 50.
    // Each channel, alpha included, is clamped, so any T yields a valid colour.
    const auto Lerp = [T](int X, int Y) { return qBound(0, qRound(X + (Y - X) * T), 255); };
    return QColor(Lerp(A.red(), B.red()), Lerp(A.green(), B.green()), Lerp(A.blue(), B.blue()),
                  Lerp(A.alpha(), B.alpha()));
}

QColor withAlpha(QColor Colour, int Alpha)
{
    Colour.setAlpha(Alpha);
    return Colour;
}

namespace
{

// One horizontal box pass over premultiplied ARGB, edges clamped; Transposed runs it along columns.
void boxPass(const std::vector<quint32>& In, std::vector<quint32>& Out, int Width, int Height, int Radius,
             bool Columns)
{
    // Lines are the rows or columns walked, and Length is the pixel count along each one.
    const int Lines = Columns ? Width : Height;
    const int Length = Columns ? Height : Width;
    const int Window = 2 * Radius + 1;
    for (int Line = 0; Line < Lines; ++Line)
    {
        const auto At = [&](int I) -> quint32
        {
            // Indices past either end repeat the edge pixel, so the borders do not fade towards
            // black.
            I = std::clamp(I, 0, Length - 1);
            return Columns ? In[size_t(I) * Width + Line] : In[size_t(Line) * Width + I];
        };
        // The four bytes of each pixel are summed separately; with premultiplied input, colour and
        // alpha average together consistently.
        int Sum[4] = {0, 0, 0, 0};
        for (int I = -Radius; I <= Radius; ++I)
        {
            const quint32 P = At(I);
            for (int C = 0; C < 4; ++C)
                Sum[C] += (P >> (8 * C)) & 0xFF;
        }
        for (int I = 0; I < Length; ++I)
        {
            quint32 P = 0;
            // Adding Window / 2 rounds to nearest. With radius 1 and values 10, 20, 40, the first
            // window sums 10+10+20 = 40 and the output is (40+1)/3 = 13.
            for (int C = 0; C < 4; ++C)
                P |= quint32((Sum[C] + Window / 2) / Window) << (8 * C);
            if (Columns)
                Out[size_t(I) * Width + Line] = P;
            else
                Out[size_t(Line) * Width + I] = P;
            // Sliding the window drops the pixel at I - Radius and adds the one at I + Radius + 1,
            // so each output costs the same work whatever the radius.
            const quint32 Leaving = At(I - Radius);
            const quint32 Entering = At(I + Radius + 1);
            for (int C = 0; C < 4; ++C)
                Sum[C] += int((Entering >> (8 * C)) & 0xFF) - int((Leaving >> (8 * C)) & 0xFF);
        }
    }
}

} // namespace

QImage blurred(const QImage& Source, int Radius)
{
    // Even with Radius 0 the result is converted to premultiplied ARGB32.
    QImage Image = Source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (Radius <= 0)
        return Image;
    const int Width = Image.width();
    const int Height = Image.height();
    // Two buffers are needed because a pass must not read pixels it has already overwritten. Each
    // round goes from A to B along rows and back to A along columns, leaving the result in A.
    std::vector<quint32> A(size_t(Width) * Height);
    std::vector<quint32> B(A.size());
    for (int Y = 0; Y < Height; ++Y)
        std::copy_n(reinterpret_cast<const quint32*>(Image.constScanLine(Y)), Width,
                    A.begin() + size_t(Y) * Width);
    // Three box passes of a third of the radius each approximate a Gaussian closely enough for glows.
    const int Step = std::max(1, Radius / 3);
    // With radius 10 each box has a radius of 3; radii below 3 still blur with a radius of 1.
    for (int Pass = 0; Pass < 3; ++Pass)
    {
        boxPass(A, B, Width, Height, Step, false);
        boxPass(B, A, Width, Height, Step, true);
    }
    for (int Y = 0; Y < Height; ++Y)
        std::copy_n(A.begin() + size_t(Y) * Width, Width, reinterpret_cast<quint32*>(Image.scanLine(Y)));
    return Image;
}

QImage tinted(const QImage& Source, const QColor& Colour)
{
    QImage Image = Source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter Painter(&Image);
    // SourceIn keeps each pixel's coverage and replaces its colour, so the result is Colour scaled
    // by the source alpha.
    Painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    Painter.fillRect(Image.rect(), Colour);
    return Image;
}

void drawGlow(QImage& Target, const QImage& Shape, const QColor& Colour, int Radius, qreal Strength,
              QPoint Offset)
{
    // The shape is tinted before blurring so the halo spreads the chosen colour rather than the
    // shape's own pixels.
    const QImage Glow = blurred(tinted(Shape, Colour), Radius);
    QPainter Painter(&Target);
    // Strength above one stacks the glow so thin shapes still shine.
    for (qreal Left = Strength; Left > 0; Left -= 1.0)
    {
        // Strength 2.5 draws the glow at opacity 1, then 1, then 0.5; a strength of zero or less
        // draws nothing.
        Painter.setOpacity(std::min<qreal>(1.0, Left));
        Painter.drawImage(Offset, Glow);
    }
}

QPainterPath textPath(const QString& Text, const QFont& Font, const QPointF& Centre)
{
    QPainterPath Path;
    // Text added at the origin sits on its baseline; moving the bounding-box centre to Centre
    // centres the ink itself rather than the font's line box.
    Path.addText(0, 0, Font, Text);
    const QRectF Box = Path.boundingRect();
    Path.translate(Centre - Box.center());
    return Path;
}

quint32 Random::next()
{
    // xorshift32: small, fast and identical on every platform.
    m_State ^= m_State << 13;
    m_State ^= m_State >> 17;
    m_State ^= m_State << 5;
    return m_State;
}

void addGrain(QImage& Target, int Amount, quint32 Seed)
{
    Random Rng(Seed);
    for (int Y = 0; Y < Target.height(); ++Y)
    {
        auto* Line = reinterpret_cast<QRgb*>(Target.scanLine(Y));
        for (int X = 0; X < Target.width(); ++X)
        {
            // Amount 3 gives noise from -3 to 3 through a modulus of 7.
            const int Noise = int(Rng.next() % (2 * Amount + 1)) - Amount;
            const QRgb P = Line[X];
            const int A = qAlpha(P);
            // Scaling the noise by alpha leaves transparent pixels untouched, and clamping to A
            // keeps every channel within the valid premultiplied range.
            const auto Channel = [&](int V) { return std::clamp(V + Noise * A / 255, 0, A); };
            Line[X] = qRgba(Channel(qRed(P)), Channel(qGreen(P)), Channel(qBlue(P)), A);
        }
    }
}

QImage desaturated(const QImage& Source, qreal Amount, qreal Brightness)
{
    QImage Image = Source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int Y = 0; Y < Image.height(); ++Y)
    {
        auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(Y));
        for (int X = 0; X < Image.width(); ++X)
        {
            const QRgb P = Line[X];
            const int A = qAlpha(P);
            // Luma weights applied to premultiplied channels give a grey already scaled by alpha,
            // matching the channels it is mixed with.
            const qreal Grey = 0.299 * qRed(P) + 0.587 * qGreen(P) + 0.114 * qBlue(P);
            const auto Channel = [&](int V)
            {
                // Amount 0 keeps the colour and Amount 1 gives pure grey; Brightness then scales
                // the result, which is clamped to the alpha.
                const qreal Mixed = (V + (Grey - V) * Amount) * Brightness;
                return std::clamp(qRound(Mixed), 0, A);
            };
            Line[X] = qRgba(Channel(qRed(P)), Channel(qGreen(P)), Channel(qBlue(P)), A);
        }
    }
    return Image;
}

} // namespace art
