#pragma once

#include <QImage>
#include <QUrl>

class QObject;

namespace shared
{

// How long a hint picture may take before its panel is shown without it.
constexpr int DefaultHintPictureTimeLimitMs = 5000;

// Fetches one hint picture while the caller waits in a nested event loop, so the window stays
// responsive; callers must expect other events, user input included, to run meanwhile. A picture
// server that accepts the request and never answers must not hold the caller forever: after the
// time limit the request is abandoned. The wait also ends when pGuard (the widget being filled)
// is destroyed. Returns a null image when the URL is not http(s), the request fails or times out,
// or the data is no picture.
QImage fetchHintPicture(const QUrl& Url, int TimeLimitMs, const QObject* pGuard = nullptr);

} // namespace shared
