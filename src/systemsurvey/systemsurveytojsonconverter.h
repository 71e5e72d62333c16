#pragma once

#include "systemsurvey/systemsurvey.h"

#include <QJsonDocument>

namespace systemsurvey
{

// Turns a survey record into the document the survey service receives. Keys that carry nothing
// (an empty release or driver version, a vendor id of 0) are left out.
class TSystemSurveyToJsonConverter
{
public:
    virtual ~TSystemSurveyToJsonConverter();

    // ClientId is the device identifier sent as "clientID".
    virtual QJsonDocument convert(const TSystemSurvey& Survey, const QString& ClientId) const;
};

} // namespace systemsurvey
