#pragma once

#include <QString>
#include <QStringList>

namespace orvik::publisher
{

// What goes into a main configuration document. Packages are named as "<package>[@<version>]":
// a package of the store, at its latest version unless one is given.
struct TConfigurationOptions
{
    QString m_StorePath;
    // A main configuration document whose package objects may say "store": "<package>[@<version>]"
    // instead of listing builds; empty for none.
    QString m_TemplatePath;
    // File name in the store's root.
    QString m_Output = QStringLiteral("qlnmetadata.json");
    // Replaces the template's launcher package when given.
    QString m_Launcher;
    // Appended to the template's client packages, in order.
    QStringList m_Clients;
    // Each replaces the template's value when given.
    QString m_Hints;
    QString m_Funnel;
    QString m_HardwareSurvey;
    // Set the switch when true; otherwise the template decides.
    bool m_PreventDefaultAutostart = false;
    bool m_ShowPackageNames = false;
};

} // namespace orvik::publisher
