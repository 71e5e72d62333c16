#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace orvik::launcher
{

// How an installation treats files that are in the way. In SelfUpdate the launcher replaces its
// own files, which the running process may hold: a file that cannot be deleted is moved aside to
// its name + ".old" instead of failing the run.
enum class EInstallationMode : qint32
{
    Normal = 0,
    SelfUpdate = 1,
};

} // namespace orvik::launcher

Q_DECLARE_METATYPE(orvik::launcher::EInstallationMode)
