/*
 * Derives the machine fingerprint by hashing a salt and every interface's hardware address, and
 * keeps the result for the whole process.
 */
#include "shared/deviceidentifier.h"

#include <QCryptographicHash>
#include <QNetworkInterface>

namespace shared
{

namespace
{
const char* const DeviceIdentifierSalt = "5d0c7e21-93ab-4f6e-b2c8-0e4a71f9d3b6";
} // namespace

QString deviceIdentifierFor(const QStringList& HardwareAddresses)
{
    QCryptographicHash Digest(QCryptographicHash::Sha1);
    Digest.addData(QString::fromLatin1(DeviceIdentifierSalt).toLocal8Bit());
    for (const QString& Address : HardwareAddresses)
        Digest.addData(Address.toLocal8Bit());
    return QString::fromLatin1(Digest.result().toHex());
}

QString deviceIdentifier()
{
    // A function-local static: its initialisation runs once even when threads race to it.
    static const QString Identifier = []
    {
        QStringList Addresses;
        for (const QNetworkInterface& Interface : QNetworkInterface::allInterfaces())
            Addresses.append(Interface.hardwareAddress());
        return deviceIdentifierFor(Addresses);
    }();
    return Identifier;
}

} // namespace shared
