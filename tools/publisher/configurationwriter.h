#pragma once

#include "publisher/configurationoptions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace orvik::publisher
{

class TPublisherStore;

// Writes the main configuration document: the launcher package and the client packages with a
// build for every platform published for the chosen version, the endpoints and the switches.
// Build URLs are relative to the store's root, where the document is written, so the store can be
// served from any address; the endpoints must be absolute, as the launcher does not resolve them.
class TConfigurationWriter
{
public:
    TConfigurationWriter(const TConfigurationOptions& Options, const TPublisherStore& Store);

    // The document. Throws TPublishError for an unreadable template, a package or version the
    // store does not hold, a published build whose documents do not read back as valid, an
    // endpoint that is not an absolute URL, or a result the launcher would not read as given.
    QByteArray document();

    // The package version of the launcher package's builds, empty without one: launchers of any
    // other version replace themselves with it.
    const QString& launcherVersion() const { return m_LauncherVersion; }
    // One line per package: name, version and platforms, for the tool's report.
    const QStringList& summary() const { return m_Summary; }

private:
    QJsonObject expandPackage(QJsonObject Package, bool Launcher);
    QJsonObject readTemplate() const;

    const TConfigurationOptions& m_Options;
    const TPublisherStore& m_Store;
    QString m_LauncherVersion;
    QStringList m_Summary;
};

} // namespace orvik::publisher
