#pragma once

#include <QImage>
#include <QString>

// Splash screens and the package logos of the main window.
namespace art
{

// Size of every splash and of the package logo area (the item's logo label takes the default splash's size).
constexpr int LogoWidth = 320;
constexpr int LogoHeight = 180;

// An opaque framed card: crest at the left, wordmark at the right, Caption under it. Busy adds a
// glowing activity bar for the screens that wait on work. Halo tints the light behind the crest.
QImage splashCard(const QString& Caption, bool Busy, const QColor& Halo);

// The transparent package logo: crest above wordmark. A non-empty Ribbon marks a variant of the client.
QImage packageLogo(const QString& Ribbon, const QColor& RibbonColour);

// The logo of a package that is not ready to play: greyed and dimmed.
QImage disabledLogo(const QImage& Logo);

} // namespace art
