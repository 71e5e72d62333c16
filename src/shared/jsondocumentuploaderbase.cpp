/*
 * Wraps a shared sender. uploadJsonDocument hands the document to the sender, and the sender's
 * finished signal, connected in the constructor, arrives in onFinished. onFinished classifies the
 * outcome and emits finished with a success flag and the parsed answer. Each outcome overwrites
 * the stored error message and code, so they describe only the most recent upload.
 */
#include "shared/jsondocumentuploaderbase.h"

#include "shared/jsondocumenthttppostsender.h"

#include <QJsonObject>
#include <QJsonParseError>

namespace shared
{

TJsonDocumentUploaderBase::TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> pSender,
                                                     QObject* pParent)
    : QObject(pParent), m_pSender(std::move(pSender))
{
    // Without a sender nothing is connected and uploads are dropped, so finished is never emitted.
    if (m_pSender)
        connect(m_pSender.get(), &TJsonDocumentHttpPostSender::finished, this,
                &TJsonDocumentUploaderBase::onFinished);
}

TJsonDocumentUploaderBase::~TJsonDocumentUploaderBase() = default;

void TJsonDocumentUploaderBase::uploadJsonDocument(const QUrl& Url, const QJsonDocument& Document)
{
    if (m_pSender)
        m_pSender->postJsonDocument(Url, Document);
}

void TJsonDocumentUploaderBase::onFinished(QNetworkReply::NetworkError NetworkErrorCode,
                                           QString NetworkErrorString, QByteArray ReplyFromServer)
{
    QJsonDocument Reply;
    // Reset first so a success leaves an empty message and code 0 instead of an earlier failure's.
    m_LastErrorMessage.clear();
    m_LastErrorCode = 0;
    bool Successful = false;

    if (NetworkErrorCode != QNetworkReply::NoError)
    {
        m_LastErrorMessage = NetworkErrorString;
    }
    else
    {
        QJsonParseError ParseError;
        const QJsonDocument Parsed = QJsonDocument::fromJson(ReplyFromServer, &ParseError);
        if (ParseError.error != QJsonParseError::NoError)
        {
            m_LastErrorMessage = ParseError.errorString();
            m_LastErrorCode = UnparsableAnswerCode;
        }
        else if (!Parsed.isObject())
        {
            // An array or a bare value is no answer of the service: counting it as an accepted
            // upload would report a misrouted request as delivered.
            m_LastErrorMessage = QStringLiteral("The answer is not a JSON object");
            m_LastErrorCode = UnparsableAnswerCode;
        }
        else
        {
            // The answer object is handed out even when the service rejects the upload, so the
            // receiver can read its other fields.
            Reply = Parsed;
            const QJsonObject Answer = Parsed.object();
            // An absent errorCode reads as 0 and counts as accepted;
            // {"errorCode":7,"errorMessage":"busy"} gives code 7, message "busy" and Successful
            // false.
            const int Code = Answer.value(QStringLiteral("errorCode")).toInt(0);
            if (Code != 0)
            {
                m_LastErrorMessage = Answer.value(QStringLiteral("errorMessage")).toString();
                m_LastErrorCode = Code;
            }
            else
            {
                Successful = true;
            }
        }
    }
    emit finished(Successful, Reply);
}

} // namespace shared
