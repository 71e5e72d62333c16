#pragma once

#include "launcher/engine/packageconfigurationreader.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvik::launcher
{

enum class EPackagePlatform : qint32
{
    Unknown = 0,
    Windows = 1,
    MacOS = 2,
    Linux = 3
};

enum class EPackageArchitecture : qint32
{
    Unknown = 0,
    I386 = 1,
    X86_64 = 2
};

// One build of a package: the operating system and processor it is for, where its package and
// asset documents are, and, once the configuration handler has fetched them, its parsed package
// configuration. Owned by its TPackage; users hold plain pointers while the package lives.
class TPackageBuild
{
public:
    // Reads "os", "architecture", "url" and "assetsurl"; the URLs are resolved against BaseUrl
    // (the directory of the main configuration document).
    TPackageBuild(const QJsonObject& Object, const QUrl& BaseUrl);
    TPackageBuild(const TPackageBuild&) = delete;
    TPackageBuild& operator=(const TPackageBuild&) = delete;

    EPackagePlatform platform() const { return m_Platform; }
    EPackageArchitecture architecture() const { return m_Architecture; }
    const QUrl& url() const { return m_Url; }
    // Empty when the build has no asset document.
    const QUrl& assetsUrl() const { return m_AssetsUrl; }

    // The configuration last stored, valid or not; nullptr before one is stored.
    const TPackageConfigurationReader* packageConfiguration() const;
    // The stored configuration when it is valid, else nullptr. Everything that installs, starts
    // or offers the package should use this: an invalid configuration lists no files, and
    // installing it would delete the installed ones and report success.
    const TPackageConfigurationReader* validPackageConfiguration() const;
    void setPackageConfiguration(TPackageConfigurationReader Configuration);
    void clearPackageConfiguration();

    // "windows", "macos", "linux" and "i386", "x86_64", ignoring case; anything else is Unknown.
    static EPackagePlatform platformFromText(const QString& Text);
    static EPackageArchitecture architectureFromText(const QString& Text);
    // The mapping of QSysInfo's names (exact comparisons): product type "windows", "osx",
    // "darwin" or "macos", otherwise kernel type "linux"; build CPU architecture "i386" or "x86_64".
    static EPackagePlatform platformFromSystemNames(const QString& ProductType, const QString& KernelType);
    static EPackageArchitecture architectureFromBuildCpu(const QString& BuildCpuArchitecture);
    static EPackagePlatform runningPlatform();
    static EPackageArchitecture runningArchitecture();

private:
    EPackagePlatform m_Platform = EPackagePlatform::Unknown;
    EPackageArchitecture m_Architecture = EPackageArchitecture::Unknown;
    QUrl m_Url;
    QUrl m_AssetsUrl;
    std::optional<TPackageConfigurationReader> m_PackageConfiguration;
};

} // namespace orvik::launcher
