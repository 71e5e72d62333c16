/*
 * Builds a package from its object in the main configuration and finds the build that fits a
 * system. The constructor taking a configuration reader only takes its base URL and delegates to
 * the URL constructor, which reads the plain fields and creates one owned build per "builds"
 * entry. Lookups run package → build for this platform → valid package configuration, and each
 * step can end in nullptr. The status setter emits its change signal only on a real change.
 */
#include "launcher/engine/package.h"

#include "launcher/engine/launcherconfigurationreader.h"

#include <QJsonArray>

namespace orvik::launcher
{

TPackage::TPackage(qint32 Index, const QJsonObject& Object, const TLauncherConfigurationReader& Configuration,
                   QObject* pParent)
    : TPackage(Index, Object, Configuration.baseUrl(), pParent)
{
}

TPackage::TPackage(qint32 Index, const QJsonObject& Object, const QUrl& BaseUrl, QObject* pParent)
    : QObject(pParent), m_Index(Index), m_Name(Object.value(QStringLiteral("name")).toString()),
      m_DirectoryName(Object.value(QStringLiteral("directoryname")).toString()),
      m_InstallAutomatically(Object.value(QStringLiteral("installautomatically")).toBool(false))
{
    // The link is set only when the key is present; TolerantMode accepts slightly malformed text
    // instead of rejecting it.
    if (Object.contains(QStringLiteral("logolinktarget")))
        m_LogoLinkTarget =
            QUrl(Object.value(QStringLiteral("logolinktarget")).toString(), QUrl::TolerantMode);
    const QJsonValue Builds = Object.value(QStringLiteral("builds"));
    // A missing or non-array "builds" gives a package with no builds, for which every lookup
    // returns nullptr.
    if (Builds.isArray())
    {
        const QJsonArray Array = Builds.toArray();
        m_Builds.reserve(std::size_t(Array.size()));
        // An entry that is not an object becomes an empty object through toObject(), so its build
        // has Unknown platform and architecture and buildFor never returns it.
        for (const QJsonValue& Build : Array)
            m_Builds.push_back(std::make_unique<TPackageBuild>(Build.toObject(), BaseUrl));
    }
}

TPackage::~TPackage() = default;

TPackageBuild* TPackage::buildForThisPlatform() const
{
    return buildFor(TPackageBuild::runningPlatform(), TPackageBuild::runningArchitecture());
}

TPackageBuild* TPackage::buildFor(EPackagePlatform Platform, EPackageArchitecture Architecture) const
{
    // A build whose "os" or "architecture" is not understood is for no system, also not for one
    // the launcher cannot name.
    if (Platform == EPackagePlatform::Unknown || Architecture == EPackageArchitecture::Unknown)
        return nullptr;
    // The first match in "builds" order wins, so a later build for the same system is never
    // chosen.
    for (const std::unique_ptr<TPackageBuild>& pBuild : m_Builds)
        if (pBuild->platform() == Platform && pBuild->architecture() == Architecture)
            return pBuild.get();
    return nullptr;
}

const TPackageConfigurationReader* TPackage::packageConfigurationForThisPlatform() const
{
    const TPackageBuild* pBuild = buildForThisPlatform();
    return pBuild ? pBuild->validPackageConfiguration() : nullptr;
}

void TPackage::setLocalPackageStatus(ELocalPackageStatus Status)
{
    // Setting the same status again emits nothing.
    if (Status == m_LocalPackageStatus)
        return;
    m_LocalPackageStatus = Status;
    emit localPackageStatusChanged();
}

} // namespace orvik::launcher
