#pragma once

#include <QImage>

// The window background, the framed panels, and the small round link badges.
namespace art
{

// 800 x 600: the lowest 450 rows hold the scene (the window shows them unscaled); the rows above are
// plain sky, because the window stretches them over whatever height it has beyond 450.
QImage windowBackground();

// Nine-slice frame of a package panel, 16-pixel slices, repeated edges and middle.
QImage clientPackagePanel();

// Frame of the hint area, 5-pixel slices at top, left and right; open at the bottom.
QImage hintPanel();

enum class EBadge
{
    Twitter,
    Discord,
    About
};

QImage badge(EBadge Kind);

} // namespace art
