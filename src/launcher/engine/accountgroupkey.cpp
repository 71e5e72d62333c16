/*
 * Turns the parsed account group file into its key, checking in order that the object is not
 * empty, that it has "Key" and that the value is a string, so each failure gives its own warning.
 */
#include "launcher/engine/accountgroupkey.h"

#include <QDebug>

namespace orvik::launcher
{

QString accountGroupKey(const QJsonObject& AccountGroup)
{
    const QString Key = QStringLiteral("Key");
    if (AccountGroup.isEmpty())
    {
        qWarning("AccountGroupSetting Error: Empty");
        return QString();
    }
    if (!AccountGroup.contains(Key))
    {
        qWarning("AccountGroupSetting Error: KeyNotExists");
        return QString();
    }
    const QJsonValue Value = AccountGroup.value(Key);
    if (Value.isString())
        return Value.toString();
    // A value that is present but not a string (number, bool, null, array or object) ends here.
    if (!Value.isUndefined())
    {
        qWarning("AccountGroupSetting Error: KeyNoString");
        return QString();
    }
    qWarning("AccountGroupSetting Error: Unknown");
    return QString();
}

} // namespace orvik::launcher
