/*
 * Builds an in-memory launcher configuration for UI tests from a list of package setups. The
 * constructor writes a configuration document with one package per setup, each having a single
 * build for this platform and CPU architecture, and parses it. It then gives each package a
 * minimal package document made from its setup, along with its local status and default flag.
 * numbered produces Count setups with distinct names and versions.
 */
#include "uipackagefixture.h"

#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrl>

using namespace orvik::launcher;

namespace
{
QString thisPlatform()
{
#ifdef Q_OS_WIN
    // The platform is chosen at compile time, and any system other than Windows counts as linux.
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}
} // namespace

TUiPackageFixture::TUiPackageFixture(const std::vector<TPackageSetup>& Setups)
{
    QJsonArray Packages;
    for (size_t Index = 0; Index < Setups.size(); ++Index)
    {
        const QString Directory = QStringLiteral("package%1").arg(Index);
        Packages.append(QJsonObject{
            {"name", Setups[Index].m_Name},
            {"directoryname", Directory},
            {"builds", QJsonArray{QJsonObject{{"os", thisPlatform()},
                                              {"architecture", QSysInfo::buildCpuArchitecture()},
                                              {"url", "http://127.0.0.1:9/" + Directory + ".json"}}}}});
    }
    m_pConfiguration = std::make_shared<TLauncherConfigurationReader>(
        QJsonDocument(QJsonObject{{"packages", Packages}}).toJson(), QUrl("http://127.0.0.1:9/"));
    for (size_t Index = 0; Index < Setups.size(); ++Index)
    {
        const TPackageSetup& Setup = Setups[Index];
        // Each package document carries its setup's version, generation and variant, with an empty
        // file list.
        const QByteArray Document = QJsonDocument(QJsonObject{{"version", Setup.m_Version},
                                                              {"generation", Setup.m_Generation},
                                                              {"variant", Setup.m_Variant},
                                                              {"files", QJsonArray()}})
                                        .toJson(QJsonDocument::Compact);
        const QUrl Base("http://127.0.0.1:9/");
        // The package at the setup's index receives that setup's document, status and default
        // flag.
        const std::shared_ptr<TPackage>& pPackage = packages().at(Index);
        pPackage->buildForThisPlatform()->setPackageConfiguration(
            TPackageConfigurationReader(Document, QByteArray(), Base, Base));
        pPackage->setLocalPackageStatus(Setup.m_Status);
        pPackage->setDefault(Setup.m_Default);
    }
}

std::vector<TUiPackageFixture::TPackageSetup> TUiPackageFixture::numbered(int Count)
{
    std::vector<TPackageSetup> Setups;
    for (int Index = 0; Index < Count; ++Index)
    {
        TPackageSetup Setup;
        Setup.m_Name = QStringLiteral("Package %1").arg(Index);
        Setup.m_Version = QStringLiteral("1.%1").arg(Index);
        // Statuses cycle through enum values 0 to 4; e.g. Index 7 gets value 2.
        Setup.m_Status = ELocalPackageStatus(Index % 5);
        Setups.push_back(Setup);
    }
    return Setups;
}
