/*
 * Parses the main configuration document into the launcher package, the client packages, three
 * endpoint URLs and two switches. Every limit is checked first, in a fixed order: the byte size,
 * the JSON syntax, the package count, then the build count of each package. Only after all of them
 * pass are the packages built and the remaining keys read, so a refused document never gets as far
 * as building a package.
 */
#include "launcher/engine/launcherconfigurationreader.h"

#include "launcher/engine/launcherconfigurationexception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace orvik::launcher
{

namespace
{

// Counts the entries of the package's "builds" array. A missing or non-array "builds" counts as 0,
// so it always passes the limit.
int buildCount(const QJsonValue& Package)
{
    const QJsonValue Builds = Package.toObject().value(QStringLiteral("builds"));
    return Builds.isArray() ? Builds.toArray().size() : 0;
}

} // namespace

TLauncherConfigurationReader::TLauncherConfigurationReader(QByteArray Document, QUrl BaseUrl)
    : m_BaseUrl(std::move(BaseUrl)), m_RawDocument(std::move(Document))
{
    // Checked before parsing, so the parser never sees more than 4 << 20 = 4194304 bytes.
    if (m_RawDocument.size() > MaxDocumentSize)
        throw TLauncherConfigurationException(
            QStringLiteral("The main configuration document is larger than %1 bytes.").arg(MaxDocumentSize));
    QJsonParseError Error;
    const QJsonDocument Parsed = QJsonDocument::fromJson(m_RawDocument, &Error);
    if (Error.error != QJsonParseError::NoError)
        throw TLauncherConfigurationException(Error.errorString());
    const QJsonObject Object = Parsed.object(); // not an object: an empty one

    const QJsonValue Launcher = Object.value(QStringLiteral("launcher"));
    const QJsonValue Packages = Object.value(QStringLiteral("packages"));
    // A missing or non-array "packages" gives no client packages rather than an error.
    const QJsonArray PackageArray = Packages.isArray() ? Packages.toArray() : QJsonArray();
    if (PackageArray.size() > MaxPackages)
        throw TLauncherConfigurationException(
            QStringLiteral("The main configuration lists more than %1 packages.").arg(MaxPackages));
    // The launcher is counted only when it is an object, as below. Once one package is over the
    // limit (e.g. 65 builds), the || skips counting the rest.
    bool TooManyBuilds = Launcher.isObject() && buildCount(Launcher) > MaxBuildsPerPackage;
    for (const QJsonValue& Package : PackageArray)
        TooManyBuilds = TooManyBuilds || buildCount(Package) > MaxBuildsPerPackage;
    if (TooManyBuilds)
        throw TLauncherConfigurationException(
            QStringLiteral("A package of the main configuration lists more than %1 builds.")
                .arg(MaxBuildsPerPackage));

    if (Launcher.isObject())
        m_pLauncherPackage =
            std::make_shared<TPackage>(TPackage::LauncherPackageIndex, Launcher.toObject(), *this);
    m_ClientPackages.reserve(std::size_t(PackageArray.size()));
    // i is the position in "packages", so client indices follow document order 0, 1, 2 …
    for (int i = 0; i < PackageArray.size(); ++i)
        m_ClientPackages.push_back(std::make_shared<TPackage>(i, PackageArray.at(i).toObject(), *this));

    // A missing or non-string key yields an empty, invalid URL.
    m_HardwareSurveyUrl = QUrl(Object.value(QStringLiteral("hardwaresurvey")).toString(), QUrl::TolerantMode);
    m_HintsUrl = QUrl(Object.value(QStringLiteral("hints")).toString(), QUrl::TolerantMode);
    m_FunnelUrl = QUrl(Object.value(QStringLiteral("funnel")).toString(), QUrl::TolerantMode);
    // A missing or non-boolean value leaves the switch off.
    m_PreventDefaultAutostart = Object.value(QStringLiteral("preventdefaultautostart")).toBool(false);
    m_ShowPackageNames = Object.value(QStringLiteral("showpackagenames")).toBool(false);
}

// Keeps the order of m_ClientPackages and leaves out each package whose build for this platform
// has no configuration.
std::vector<std::shared_ptr<TPackage>> TLauncherConfigurationReader::packagesWithLoadedConfiguration() const
{
    std::vector<std::shared_ptr<TPackage>> Loaded;
    for (const std::shared_ptr<TPackage>& pPackage : m_ClientPackages)
        if (pPackage->packageConfigurationForThisPlatform())
            Loaded.push_back(pPackage);
    return Loaded;
}

} // namespace orvik::launcher
