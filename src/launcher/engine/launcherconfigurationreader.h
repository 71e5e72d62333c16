#pragma once

#include "launcher/engine/package.h"

#include <QByteArray>
#include <QUrl>

#include <memory>
#include <vector>

namespace orvik::launcher
{

// The parsed main configuration document: the launcher's own package, the client packages in
// display order, the publisher's endpoints and two switches. Immutable after construction except
// for the packages' run-time state; shared by std::shared_ptr.
class TLauncherConfigurationReader
{
public:
    // Limits far above any real configuration (a handful of packages, a few KiB) that keep a
    // hostile document from occupying the launcher's memory.
    static constexpr qint64 MaxDocumentSize = qint64(4) << 20;
    static constexpr int MaxPackages = 256;
    static constexpr int MaxBuildsPerPackage = 64;

    // Parses Document; BaseUrl is the document's URL without its file name. Throws
    // TLauncherConfigurationException with the parser's error text when the bytes are not JSON,
    // or with a description when the document exceeds the limits above. Keys of the wrong type
    // take their defaults.
    TLauncherConfigurationReader(QByteArray Document, QUrl BaseUrl);
    TLauncherConfigurationReader(const TLauncherConfigurationReader&) = delete;
    TLauncherConfigurationReader& operator=(const TLauncherConfigurationReader&) = delete;

    const QUrl& baseUrl() const { return m_BaseUrl; }
    const QByteArray& rawDocument() const { return m_RawDocument; }
    // nullptr when the document has no "launcher" object.
    const std::shared_ptr<TPackage>& launcherPackage() const { return m_pLauncherPackage; }
    const std::vector<std::shared_ptr<TPackage>>& clientPackages() const { return m_ClientPackages; }
    const QUrl& hardwareSurveyUrl() const { return m_HardwareSurveyUrl; }
    const QUrl& hintsUrl() const { return m_HintsUrl; }
    const QUrl& funnelUrl() const { return m_FunnelUrl; }
    bool preventDefaultAutostart() const { return m_PreventDefaultAutostart; }
    bool showPackageNames() const { return m_ShowPackageNames; }

    // The client packages, in order, whose build for this platform holds a valid package
    // configuration. A configuration that failed to parse or was rejected does not count: the
    // package is then neither shown nor installed.
    std::vector<std::shared_ptr<TPackage>> packagesWithLoadedConfiguration() const;

private:
    QUrl m_BaseUrl;
    QByteArray m_RawDocument;
    std::shared_ptr<TPackage> m_pLauncherPackage;
    std::vector<std::shared_ptr<TPackage>> m_ClientPackages;
    QUrl m_HardwareSurveyUrl;
    QUrl m_HintsUrl;
    QUrl m_FunnelUrl;
    bool m_PreventDefaultAutostart = false;
    bool m_ShowPackageNames = false;
};

} // namespace orvik::launcher
