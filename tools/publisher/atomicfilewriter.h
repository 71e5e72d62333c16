#pragma once

#include <QByteArray>
#include <QString>

namespace orvik::publisher
{

// Writes whole files so that readers, a web server above all, see either the old content or the
// new one and never a part: the bytes go to a temporary file beside the target, are flushed to
// disk, and the temporary file is renamed over the target.
class TAtomicFileWriter
{
public:
    // Throws TPublishError naming the path when any step fails; the target is then untouched and
    // the temporary file removed.
    static void write(const QString& Path, const QByteArray& Data);
};

} // namespace orvik::publisher
