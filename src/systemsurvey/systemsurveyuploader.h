#pragma once

#include "shared/jsondocumentuploaderbase.h"

#include <QUrl>

#include <memory>

namespace systemsurvey
{

class TSystemSurveyAsJsonDocumentCreator;

// Collects the survey and uploads it to the survey service. Fire and forget: the outcome is
// only logged and kept in the last error.
class TSystemSurveyUploader : public shared::TJsonDocumentUploaderBase
{
    Q_OBJECT
public:
    TSystemSurveyUploader(const QUrl& SurveyUrl,
                          std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> pDocumentCreator,
                          std::shared_ptr<shared::TJsonDocumentHttpPostSender> pSender,
                          QObject* pParent = nullptr);
    ~TSystemSurveyUploader() override;

    // Collects the survey (blocking while the system is asked) and posts it.
    virtual void uploadSurvey();

    const QUrl& surveyUrl() const { return m_SurveyUrl; }

private:
    void onUploadFinished(bool UploadSuccessful);

    QUrl m_SurveyUrl;
    std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> m_pDocumentCreator;
};

} // namespace systemsurvey
