#pragma once

#include <QColor>
#include <QImage>

// Buttons, their icons, the progress bar, check boxes and the hint browsers' scroll bar.
namespace art
{

enum class EButtonState
{
    Idle,
    Hover,
    Pressed
};

enum class EIcon
{
    Download,
    Play,
    Update
};

// 98 x 40, the size the package item fixes its button to, so the 4-pixel border slices never stretch.
QImage button(const QColor& Base, EButtonState State);
QImage icon(EIcon Kind);

QImage progressBarBackground();
QImage progressBarChunk();

QImage checkBox(bool Checked);

QImage scrollBarTrack();
QImage scrollBarHandle();
QImage scrollBarArrow(bool Up, bool Pressed);

} // namespace art
