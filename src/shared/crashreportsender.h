#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace shared
{

// The names under which a crash report carries its log messages and, per message, its text and
// its time stamp.
inline const QString CrashReportLogMessagesKey = QStringLiteral("LogMessages");
inline const QString CrashReportMessageKey = QStringLiteral("Message");
inline const QString CrashReportTimestampKey = QStringLiteral("Timestamp");

// Uploads a crash report, recent log messages with their time stamps, to a report server. A failed
// upload is only logged: nothing is retried and nothing is shown to the user.
class TCrashReportSender : public QObject
{
    Q_OBJECT
public:
    struct TLogMessage
    {
        QDateTime Timestamp;
        QString Message;
    };

    static const int DefaultTransferTimeoutMs = 30000;

    explicit TCrashReportSender(QObject* pParent = nullptr);
    ~TCrashReportSender() override;

    // Posts {"LogMessages": [{"Message": ..., "Timestamp": ...}, ...]} as JSON. False, and nothing
    // sent, while an earlier report is still under way or for an invalid URL.
    bool sendCrashReport(const QUrl& Url, const QList<TLogMessage>& Messages);
    bool isSending() const { return m_pPendingUpload != nullptr; }
    void setTransferTimeout(int TimeoutMs) { m_TransferTimeoutMs = TimeoutMs; }

private slots:
    void onCrashReportSendingFinished(const QNetworkReply* pServerReply);

private:
    // The manager serving the one upload under way; it goes when the reply arrives.
    std::unique_ptr<QNetworkAccessManager> m_pPendingUpload;
    int m_TransferTimeoutMs = DefaultTransferTimeoutMs;
};

} // namespace shared
