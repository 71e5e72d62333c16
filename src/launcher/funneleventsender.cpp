#include "launcher/funneleventsender.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

namespace orvik::launcher
{

TFunnelEventSender::TFunnelEventSender(QObject* pNetworkParent, const QString& FunnelSettingsKey)
    : m_pNetworkParent(pNetworkParent), m_FunnelSettingsKey(FunnelSettingsKey)
{
}

QString TFunnelEventSender::sharedFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vestra Online/vestraShared.json");
}

void TFunnelEventSender::writeSharedFile(const QString& FunnelIdentifier)
{
    // The folder belongs to the product's other programs: when it is missing, none of them is
    // installed and nobody would read the file.
    QSaveFile File(sharedFilePath());
    if (!File.open(QIODevice::WriteOnly))
        return;
    QJsonObject Shared;
    Shared.insert(QStringLiteral("DeviceIdentifier"), FunnelIdentifier);
    File.write(QJsonDocument(Shared).toJson(QJsonDocument::Indented));
    File.commit();
}

QString TFunnelEventSender::funnelIdentifier() const
{
    QSettings Settings;
    // An empty value identifies nobody; it is replaced like a missing one.
    const QString Stored = Settings.value(m_FunnelSettingsKey).toString();
    if (!Stored.isEmpty())
        return Stored;
    const QString Created = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Settings.setValue(m_FunnelSettingsKey, Created);
    writeSharedFile(Created);
    return Created;
}

bool TFunnelEventSender::send(const QString& Step, const QString& OnceOnlyKey, const QString& AccountGroupKey,
                              const QUrl& FunnelUrl) const
{
    qInfo() << "sendFunnelEvent: " << Step;
    // Without an address the event would only fail; it is not spent either, so the first
    // report still counts as first once the publisher names an address.
    if (!FunnelUrl.isValid() || FunnelUrl.isEmpty())
        return false;

    const QString Identifier = funnelIdentifier();
    QSettings Settings;
    const bool First = Settings.value(OnceOnlyKey, true).toBool();
    if (First)
        Settings.setValue(OnceOnlyKey, false);

    QJsonObject Event;
    Event.insert(QStringLiteral("step"), Step);
    Event.insert(QStringLiteral("first"), First);
    Event.insert(QStringLiteral("id"), Identifier);
    Event.insert(QStringLiteral("accountgroupkey"), AccountGroupKey);

    auto* pManager = new QNetworkAccessManager(m_pNetworkParent);
    QNetworkRequest Request(FunnelUrl);
    Request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    Request.setTransferTimeout(m_TransferTimeoutMs);
    qInfo() << "Sending funnel event for step " << Step;
    QNetworkReply* pReply = pManager->post(Request, QJsonDocument(Event).toJson(QJsonDocument::Indented));
    QObject::connect(pReply, &QNetworkReply::finished, pManager,
                     [pManager, pReply, Step]
                     {
                         if (pReply->error() != QNetworkReply::NoError)
                             qWarning()
                                 << "Error funnel sending (Step: " << Step << "):" << pReply->errorString();
                         else
                             qInfo() << "Funnel response received (Step: " << Step
                                     << "):" << QString::fromUtf8(pReply->readAll());
                         pReply->deleteLater();
                         // One manager per event; it is not needed once its reply is in.
                         pManager->deleteLater();
                     });
    return true;
}

} // namespace orvik::launcher
