#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <vector>

namespace shared
{

// One entry of the publisher's hints document: a picture with a caption and a link, shown in one
// of the hint area's panels during its display window.
struct THint
{
    // The group-box title in the single-hint view.
    QString m_Title;
    // The caption as rich text; a non-empty caption carries the house link-colour style in front.
    QString m_RichText;
    QString m_ImageUrl;
    // "cat1", "cat2" or "cat3" selects the panel; any other value is not shown.
    QString m_Category;
    // Opened on click, and the tooltip.
    QString m_Url;
    // The display window; an invalid time leaves that side open.
    QDateTime m_DisplayAfter;
    QDateTime m_DisplayUntil;
    // Whether the entry names "emergency" at all, and its value (false when absent).
    bool m_HasEmergency = false;
    bool m_Emergency = false;
};

} // namespace shared

Q_DECLARE_METATYPE(shared::THint)
Q_DECLARE_METATYPE(std::vector<shared::THint>)
