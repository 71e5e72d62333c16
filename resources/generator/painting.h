#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QString>

// The house style of the launcher's pictures and the drawing helpers every picture shares.
namespace art
{

// Text colour of the whole launcher; the pictures use it for lettering so they match the widgets' text.
const QColor TextColour(0xDA, 0xDA, 0xBC);
const QColor Night(0x07, 0x0B, 0x14);
const QColor DeepSlate(0x10, 0x18, 0x27);
const QColor Slate(0x1C, 0x27, 0x3A);
const QColor SlateEdge(0x3A, 0x4A, 0x63);
const QColor GoldLight(0xF4, 0xE3, 0xA6);
const QColor Gold(0xC9, 0xA5, 0x5A);
const QColor GoldDark(0x7A, 0x5A, 0x26);
const QColor Ember(0xFF, 0xB3, 0x47);
const QColor Arcane(0x5C, 0xC8, 0xFF);

QImage newImage(int Width, int Height, const QColor& Fill = Qt::transparent);

// Liberation Sans, as the widgets use it; Spacing is extra letter spacing in pixels.
QFont houseFont(qreal PixelSize, bool Bold = true, qreal Spacing = 0, bool SmallCaps = false);

QColor mix(const QColor& A, const QColor& B, qreal T);
QColor withAlpha(QColor Colour, int Alpha);

// Gaussian-like blur (three box passes) of a premultiplied image; the glow of every emblem is built from it.
QImage blurred(const QImage& Source, int Radius);

// A copy of Source filled with Colour wherever Source has coverage, for glows and shadows.
QImage tinted(const QImage& Source, const QColor& Colour);

// Draws Shape's blurred silhouette (glow or drop shadow) under whatever is painted next.
void drawGlow(QImage& Target, const QImage& Shape, const QColor& Colour, int Radius, qreal Strength = 1.0,
              QPoint Offset = QPoint());

QPainterPath textPath(const QString& Text, const QFont& Font, const QPointF& Centre);

// Fine grain over a surface so large gradients do not band; the seed keeps every run identical.
void addGrain(QImage& Target, int Amount, quint32 Seed);

// Deterministic pseudo-random numbers for stars, grain and mist.
class Random
{
public:
    explicit Random(quint32 Seed) : m_State(Seed ? Seed : 1) {}
    quint32 next();
    qreal unit() { return (next() >> 8) / qreal(1 << 24); }
    qreal range(qreal Low, qreal High) { return Low + (High - Low) * unit(); }

private:
    quint32 m_State;
};

QImage desaturated(const QImage& Source, qreal Amount, qreal Brightness);

} // namespace art
