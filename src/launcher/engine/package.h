#pragma once

#include "launcher/engine/packagebuild.h"

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace orvik::launcher
{

class TLauncherConfigurationReader;

enum class ELocalPackageStatus : qint32
{
    Unknown = 0,
    NotInstalled = 1,
    PartiallyInstalled = 2,
    UpdateAvailable = 3,
    UpToDate = 4
};

// One installable package of the main configuration (a client variant, or the launcher itself)
// with its builds and its state on this computer. Lives on the GUI thread, shared by
// std::shared_ptr; worker threads only ever see copies of a build's package configuration.
class TPackage : public QObject
{
    Q_OBJECT

public:
    // The index of the package read from the main configuration's "launcher" object.
    static constexpr qint32 LauncherPackageIndex = 2147483647;

    // Builds the package from its object of the main configuration; build URLs are resolved
    // against the configuration's base URL.
    TPackage(qint32 Index, const QJsonObject& Object, const TLauncherConfigurationReader& Configuration,
             QObject* pParent = nullptr);
    TPackage(qint32 Index, const QJsonObject& Object, const QUrl& BaseUrl, QObject* pParent = nullptr);
    ~TPackage() override;

    qint32 index() const { return m_Index; }
    bool isLauncherPackage() const { return m_Index == LauncherPackageIndex; }
    const QString& name() const { return m_Name; }
    const QString& directoryName() const { return m_DirectoryName; }
    const QUrl& logoLinkTarget() const { return m_LogoLinkTarget; }
    bool installAutomatically() const { return m_InstallAutomatically; }

    bool isUpToDateConfirmed() const { return m_UpToDateConfirmed; }
    void setUpToDateConfirmed(bool Confirmed) { m_UpToDateConfirmed = Confirmed; }
    bool isDefault() const { return m_IsDefault; }
    void setDefault(bool IsDefault) { m_IsDefault = IsDefault; }

    const std::vector<std::unique_ptr<TPackageBuild>>& builds() const { return m_Builds; }

    // The first build, in "builds" order, for the running platform and architecture; nullptr
    // when there is none.
    TPackageBuild* buildForThisPlatform() const;
    TPackageBuild* buildFor(EPackagePlatform Platform, EPackageArchitecture Architecture) const;
    // The valid package configuration of the build for this platform, or nullptr.
    const TPackageConfigurationReader* packageConfigurationForThisPlatform() const;

    ELocalPackageStatus localPackageStatus() const { return m_LocalPackageStatus; }
    // Emits localPackageStatusChanged() when the status really changes.
    void setLocalPackageStatus(ELocalPackageStatus Status);

signals:
    void localPackageStatusChanged();

private:
    qint32 m_Index;
    QString m_Name;
    QString m_DirectoryName;
    QUrl m_LogoLinkTarget;
    bool m_InstallAutomatically = false;
    bool m_UpToDateConfirmed = false;
    bool m_IsDefault = false;
    std::vector<std::unique_ptr<TPackageBuild>> m_Builds;
    ELocalPackageStatus m_LocalPackageStatus = ELocalPackageStatus::Unknown;
};

} // namespace orvik::launcher

Q_DECLARE_METATYPE(orvik::launcher::ELocalPackageStatus)
Q_DECLARE_METATYPE(std::shared_ptr<orvik::launcher::TPackage>)
