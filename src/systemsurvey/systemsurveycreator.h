#pragma once

#include "systemsurvey/systemsurvey.h"

#include <memory>

namespace systemsurvey
{

class TSystemSurveyValueRetriever;

// Fills a survey record from the retriever.
class TSystemSurveyCreator
{
public:
    explicit TSystemSurveyCreator(std::shared_ptr<TSystemSurveyValueRetriever> pRetriever);
    virtual ~TSystemSurveyCreator();

    virtual TSystemSurvey createSurvey() const;

private:
    std::shared_ptr<TSystemSurveyValueRetriever> m_pRetriever;
};

} // namespace systemsurvey
