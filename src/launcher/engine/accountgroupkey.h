#pragma once

#include <QJsonObject>
#include <QString>

namespace orvik::launcher
{

// Interprets the object that TLauncherFilesystemHelper::readAccountGroupFile returns: the string
// value of "Key", or an empty string after one warning ("AccountGroupSetting Error: " followed by
// Empty, KeyNotExists, KeyNoString or Unknown) when the file gave nothing usable. Funnel events
// carry the result as their account group key.
QString accountGroupKey(const QJsonObject& AccountGroup);

} // namespace orvik::launcher
