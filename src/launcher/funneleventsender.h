#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace orvik::launcher
{

// Posts one funnel event: how far this user got (launcher shown, first download, first
// verification). The event carries the per-user funnel identifier, created on the first event
// and kept in the user's settings, and whether this step is reported for the first time.
// Without a funnel address nothing is sent and nothing is stored.
class TFunnelEventSender
{
public:
    // A silent server is given up after this long, and the event's network objects go with it.
    static const int DefaultTransferTimeoutMs = 30000;

    // The network objects of each event are children of NetworkParent until the reply is in.
    TFunnelEventSender(QObject* pNetworkParent, const QString& FunnelSettingsKey);

    void setTransferTimeout(int TimeoutMs) { m_TransferTimeoutMs = TimeoutMs; }

    // True when an event was posted. The reply is only logged.
    bool send(const QString& Step, const QString& OnceOnlyKey, const QString& AccountGroupKey,
              const QUrl& FunnelUrl) const;

    // Where other programs of the product read the funnel identifier.
    static QString sharedFilePath();

private:
    QString funnelIdentifier() const;
    static void writeSharedFile(const QString& FunnelIdentifier);

    QObject* m_pNetworkParent;
    QString m_FunnelSettingsKey;
    int m_TransferTimeoutMs = DefaultTransferTimeoutMs;
};

} // namespace orvik::launcher
