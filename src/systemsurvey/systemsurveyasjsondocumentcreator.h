#pragma once

#include <QJsonDocument>

#include <memory>

namespace systemsurvey
{

class TSystemSurveyCreator;
class TSystemSurveyToJsonConverter;

// The survey as the document the service receives: the converter applied to a fresh record,
// with this machine's device identifier as the client id.
class TSystemSurveyAsJsonDocumentCreator
{
public:
    TSystemSurveyAsJsonDocumentCreator(std::shared_ptr<TSystemSurveyCreator> pCreator,
                                       std::shared_ptr<TSystemSurveyToJsonConverter> pConverter);
    virtual ~TSystemSurveyAsJsonDocumentCreator();

    virtual QJsonDocument createDocument() const;

private:
    std::shared_ptr<TSystemSurveyCreator> m_pCreator;
    std::shared_ptr<TSystemSurveyToJsonConverter> m_pConverter;
};

} // namespace systemsurvey
