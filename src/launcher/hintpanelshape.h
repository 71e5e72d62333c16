#pragma once

#include <QRegion>
#include <QSize>
#include <QString>

namespace orvik::launcher
{

// The slanted outline of a hint panel of a category ("cat1" slanted right, "cat2" both sides,
// "cat3" left), for a widget of the given size; an empty region for other categories.
QRegion hintPanelShape(const QString& Category, const QSize& Size);

} // namespace orvik::launcher
