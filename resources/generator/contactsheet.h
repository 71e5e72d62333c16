#pragma once

#include <QImage>
#include <QString>

#include <map>

// A page to look at the pictures: a mock of the main window built from them, then every picture at its
// own size on a checkered ground (small ones also enlarged four times).
namespace art
{

using TPictures = std::map<QString, QImage>;

QImage contactSheet(const TPictures& Pictures);

} // namespace art
