#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace shared
{
class TDownloadPool;
}

namespace orvik::launcher
{

// Fetches, once and on first need, the content delivery network's trace document (lines of
// "key=value") and keeps four of its values for the "Download failed" dialog: which edge location
// answered, when, and the address the user has. Received and failed are final for the run.
//
// The trace shares the application's pool. A trace server that accepts the request and never
// answers would otherwise keep the dialog at its waiting text and one of the pool's slots taken
// for the rest of the run, so a request that has not ended within the time limit is abandoned
// and counts as failed.
class TCloudflareCdnTrace : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeLimitMs = 15000;

    TCloudflareCdnTrace(QUrl TraceUrl, std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                        QObject* pParent = nullptr);
    ~TCloudflareCdnTrace() override;

    // Starts the one fetch. Does nothing once requested, received or failed. An invalid URL fails
    // at once (diagnosticsTraceReceived(true) before this returns) without any network traffic.
    void request();

    bool isReceived() const { return m_bReceived; }
    bool isFailed() const { return m_bFailed; }
    bool isRequested() const { return m_bRequested; }
    // "FL: %1, TS: %2, COLO: %3, IP: %4"; empty values stay empty.
    QString formattedText() const;

    const QUrl& traceUrl() const { return m_TraceUrl; }
    void setTimeLimit(int Milliseconds) { m_TimeLimit.setInterval(Milliseconds); }

    // Takes the four values from a trace document; other keys and malformed lines are ignored.
    void parse(const QByteArray& Data);

signals:
    void diagnosticsTraceReceived(bool Failed);

private slots:
    void onDownloadSuccess(QUrl Url, QByteArray Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);

private:
    void fail();

    QUrl m_TraceUrl;
    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    QString m_Fl;
    QString m_Ts;
    QString m_Colo;
    QString m_Ip;
    bool m_bReceived = false;
    bool m_bFailed = false;
    bool m_bRequested = false;
    QTimer m_TimeLimit;
};

} // namespace orvik::launcher
