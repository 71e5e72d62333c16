/*
 * Turns one "builds" entry into a platform, an architecture and resolved package and asset URLs,
 * and keeps the build's package configuration once one is stored. Text from the configuration is
 * matched ignoring case, while the names QSysInfo reports are compared exactly. The system-name
 * mapping takes the names as arguments; runningPlatform and runningArchitecture only pass
 * QSysInfo's values in. Storing a configuration for a Windows build first runs its check for paths
 * that differ only in letter case.
 */
#include "launcher/engine/packagebuild.h"

#include "shared/resolverelativeurl.h"

#include <QSysInfo>

namespace orvik::launcher
{

namespace
{

QUrl resolvedUrl(const QJsonObject& Object, const QString& Key, const QUrl& BaseUrl)
{
    // A missing key gives an empty string, so the URL parsed in TolerantMode is empty before it is
    // resolved against BaseUrl.
    return shared::resolveRelativeUrl(BaseUrl, QUrl(Object.value(Key).toString(), QUrl::TolerantMode));
}

} // namespace

TPackageBuild::TPackageBuild(const QJsonObject& Object, const QUrl& BaseUrl)
    : m_Platform(platformFromText(Object.value(QStringLiteral("os")).toString())),
      m_Architecture(architectureFromText(Object.value(QStringLiteral("architecture")).toString())),
      m_Url(resolvedUrl(Object, QStringLiteral("url"), BaseUrl))
{
    // Without "assetsurl" the asset URL stays empty, which assetsUrl() reports as "no asset
    // document".
    if (Object.contains(QStringLiteral("assetsurl")))
        m_AssetsUrl = resolvedUrl(Object, QStringLiteral("assetsurl"), BaseUrl);
}

const TPackageConfigurationReader* TPackageBuild::packageConfiguration() const
{
    // The pointer points into the stored optional and is valid only until the next set or clear
    // replaces it.
    return m_PackageConfiguration ? &*m_PackageConfiguration : nullptr;
}

const TPackageConfigurationReader* TPackageBuild::validPackageConfiguration() const
{
    // An invalid configuration stays stored and visible through packageConfiguration(), but this
    // accessor hides it.
    return (m_PackageConfiguration && m_PackageConfiguration->isValid()) ? &*m_PackageConfiguration : nullptr;
}

void TPackageBuild::setPackageConfiguration(TPackageConfigurationReader Configuration)
{
    // The configuration is taken by value, so the case check can mark this copy invalid before it
    // is stored; Windows file systems treat such paths as one file by default.
    if (m_Platform == EPackagePlatform::Windows)
        Configuration.rejectCaseOnlyCollisions();
    m_PackageConfiguration = std::move(Configuration);
}

void TPackageBuild::clearPackageConfiguration()
{
    m_PackageConfiguration.reset();
}

EPackagePlatform TPackageBuild::platformFromText(const QString& Text)
{
    // "Windows", "windows" and "WINDOWS" all give Windows.
    if (Text.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0)
        return EPackagePlatform::Windows;
    if (Text.compare(QLatin1String("macos"), Qt::CaseInsensitive) == 0)
        return EPackagePlatform::MacOS;
    if (Text.compare(QLatin1String("linux"), Qt::CaseInsensitive) == 0)
        return EPackagePlatform::Linux;
    return EPackagePlatform::Unknown;
}

EPackageArchitecture TPackageBuild::architectureFromText(const QString& Text)
{
    if (Text.compare(QLatin1String("i386"), Qt::CaseInsensitive) == 0)
        return EPackageArchitecture::I386;
    if (Text.compare(QLatin1String("x86_64"), Qt::CaseInsensitive) == 0)
        return EPackageArchitecture::X86_64;
    return EPackageArchitecture::Unknown;
}

EPackagePlatform TPackageBuild::platformFromSystemNames(const QString& ProductType, const QString& KernelType)
{
    // On Linux QSysInfo's product type is the distribution's name, so Linux is recognised by the
    // kernel type only after the product types fail.
    if (ProductType == QLatin1String("windows"))
        return EPackagePlatform::Windows;
    // Qt 5.15 reports "macos" where older versions said "osx".
    if (ProductType == QLatin1String("osx") || ProductType == QLatin1String("darwin") ||
        ProductType == QLatin1String("macos"))
        return EPackagePlatform::MacOS;
    if (KernelType == QLatin1String("linux"))
        return EPackagePlatform::Linux;
    return EPackagePlatform::Unknown;
}

EPackageArchitecture TPackageBuild::architectureFromBuildCpu(const QString& BuildCpuArchitecture)
{
    // This is the processor the launcher was compiled for, not the machine's, so a 32-bit launcher
    // on a 64-bit system picks the i386 build.
    if (BuildCpuArchitecture == QLatin1String("i386"))
        return EPackageArchitecture::I386;
    if (BuildCpuArchitecture == QLatin1String("x86_64"))
        return EPackageArchitecture::X86_64;
    return EPackageArchitecture::Unknown;
}

EPackagePlatform TPackageBuild::runningPlatform()
{
    return platformFromSystemNames(QSysInfo::productType(), QSysInfo::kernelType());
}

EPackageArchitecture TPackageBuild::runningArchitecture()
{
    return architectureFromBuildCpu(QSysInfo::buildCpuArchitecture());
}

} // namespace orvik::launcher
