#pragma once

#include <QUrl>

namespace shared
{

// Returns the URL with the query item "nocache" set to 32 random letters and digits appended after
// its existing query items, so that caches between the launcher and the publisher cannot answer
// from a stale copy. An invalid URL is returned unchanged.
QUrl addNocacheQueryItem(QUrl Url);

} // namespace shared
