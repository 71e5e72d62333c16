/*
 * Collects the hardware survey document and passes it to the base class's JSON upload. The outcome
 * is logged when the base class signals finished. The constructor's connection routes every
 * finished signal of this object to that logging.
 */
#include "systemsurvey/systemsurveyuploader.h"

#include "systemsurvey/systemsurveyasjsondocumentcreator.h"

#include <QDebug>
#include <QThread>

namespace systemsurvey
{

TSystemSurveyUploader::TSystemSurveyUploader(
    const QUrl& SurveyUrl, std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> pDocumentCreator,
    std::shared_ptr<shared::TJsonDocumentHttpPostSender> pSender, QObject* pParent)
    : TJsonDocumentUploaderBase(std::move(pSender), pParent), m_SurveyUrl(SurveyUrl),
      m_pDocumentCreator(std::move(pDocumentCreator))
{
    // The lambda drops the document argument; only the success flag is used.
    connect(this, &TJsonDocumentUploaderBase::finished, this,
            [this](bool UploadSuccessful, const QJsonDocument&) { onUploadFinished(UploadSuccessful); });
}

TSystemSurveyUploader::~TSystemSurveyUploader() = default;

void TSystemSurveyUploader::uploadSurvey()
{
    // Nothing is collected for an address that could not be posted to.
    if (!m_SurveyUrl.isValid() || !m_pDocumentCreator)
        return;
    qInfo() << "uploadSurvey" << m_SurveyUrl.toString() << " Thread: " << QThread::currentThreadId();
    // createDocument runs here on the calling thread, so the survey's platform queries finish
    // before the post starts.
    uploadJsonDocument(m_SurveyUrl, m_pDocumentCreator->createDocument());
}

void TSystemSurveyUploader::onUploadFinished(bool UploadSuccessful)
{
    // On failure the code and message come from the base class's last-error accessors.
    if (UploadSuccessful)
        qInfo() << "Hardware survey uploaded"
                << " Thread: " << QThread::currentThreadId();
    else
        qWarning() << "Hardware survey upload failed:" << lastErrorCode() << lastErrorMessage()
                   << " Thread: " << QThread::currentThreadId();
}

} // namespace systemsurvey
