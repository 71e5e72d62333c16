#pragma once

#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/package.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// Client packages as the main window receives them: a main configuration whose packages each have
// a build for this platform with a loaded package configuration (version, generation, variant).
class TUiPackageFixture
{
public:
    struct TPackageSetup
    {
        QString m_Name;
        QString m_Version;
        QString m_Variant = QStringLiteral("regular");
        QString m_Generation = QStringLiteral("second");
        orvik::launcher::ELocalPackageStatus m_Status = orvik::launcher::ELocalPackageStatus::NotInstalled;
        bool m_Default = false;
    };

    explicit TUiPackageFixture(const std::vector<TPackageSetup>& Setups);

    const std::shared_ptr<orvik::launcher::TLauncherConfigurationReader>& configuration() const
    {
        return m_pConfiguration;
    }
    const std::vector<std::shared_ptr<orvik::launcher::TPackage>>& packages() const
    {
        return m_pConfiguration->clientPackages();
    }
    std::shared_ptr<orvik::launcher::TPackage> package(int Index) const
    {
        return packages().at(size_t(Index));
    }

    // "%1" numbered packages with alternating statuses, for layouts.
    static std::vector<TPackageSetup> numbered(int Count);

private:
    std::shared_ptr<orvik::launcher::TLauncherConfigurationReader> m_pConfiguration;
};
