#include "shared/crashreportsender.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageLogger>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace shared
{

namespace
{
// The log record of a failed upload names this place, whatever the build's own paths are.
const char* const ReportFailureFile = "launcher/src/shared/crashreportsender";
const int ReportFailureLine = 58;
} // namespace

TCrashReportSender::TCrashReportSender(QObject* pParent) : QObject(pParent) {}

// A report still under way is abandoned: its manager aborts the reply and takes it along. The
// reply is cut off from this object first, so that the abort reaches no half-destroyed sender.
TCrashReportSender::~TCrashReportSender()
{
    const std::unique_ptr<QNetworkAccessManager> pUpload = std::move(m_pPendingUpload);
    if (!pUpload)
        return;
    for (QNetworkReply* pReply : pUpload->findChildren<QNetworkReply*>())
        disconnect(pReply, nullptr, this, nullptr);
}

bool TCrashReportSender::sendCrashReport(const QUrl& Url, const QList<TLogMessage>& Messages)
{
    if (m_pPendingUpload || !Url.isValid())
        return false;
    QJsonArray Entries;
    for (const TLogMessage& Message : Messages)
    {
        QJsonObject Entry;
        Entry.insert(CrashReportMessageKey, Message.Message);
        Entry.insert(CrashReportTimestampKey, Message.Timestamp.toString(Qt::ISODateWithMs));
        Entries.append(Entry);
    }
    QJsonObject Report;
    Report.insert(CrashReportLogMessagesKey, Entries);

    QNetworkRequest Request(Url);
    Request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    Request.setTransferTimeout(m_TransferTimeoutMs);
    m_pPendingUpload = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* pReply =
        m_pPendingUpload->post(Request, QJsonDocument(Report).toJson(QJsonDocument::Compact));
    connect(pReply, &QNetworkReply::finished, this, [this, pReply] { onCrashReportSendingFinished(pReply); });
    return true;
}

void TCrashReportSender::onCrashReportSendingFinished(const QNetworkReply* pServerReply)
{
    // The reply is a child of the manager and is still emitting: both go once control is back
    // in the event loop.
    if (m_pPendingUpload)
        m_pPendingUpload.release()->deleteLater();
    if (!pServerReply || pServerReply->error() == QNetworkReply::NoError)
        return;
    QMessageLogger(ReportFailureFile, ReportFailureLine, Q_FUNC_INFO).critical()
        << "Uploading crash report failed:" << pServerReply->errorString();
}

} // namespace shared
