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
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}
} // namespace

TUiPackageFixture::TUiPackageFixture(const std::vector<TPackageSpec>& Specs)
{
    QJsonArray Packages;
    for (size_t Index = 0; Index < Specs.size(); ++Index)
    {
        const QString Directory = QStringLiteral("package%1").arg(Index);
        Packages.append(QJsonObject{
            {"name", Specs[Index].m_Name},
            {"directoryname", Directory},
            {"builds", QJsonArray{QJsonObject{{"os", thisPlatform()},
                                              {"architecture", QSysInfo::buildCpuArchitecture()},
                                              {"url", "http://127.0.0.1:9/" + Directory + ".json"}}}}});
    }
    m_pConfiguration = std::make_shared<TLauncherConfigurationReader>(
        QJsonDocument(QJsonObject{{"packages", Packages}}).toJson(), QUrl("http://127.0.0.1:9/"));
    for (size_t Index = 0; Index < Specs.size(); ++Index)
    {
        const TPackageSpec& Spec = Specs[Index];
        const QByteArray Document = QJsonDocument(QJsonObject{{"version", Spec.m_Version},
                                                              {"generation", Spec.m_Generation},
                                                              {"variant", Spec.m_Variant},
                                                              {"files", QJsonArray()}})
                                        .toJson(QJsonDocument::Compact);
        const QUrl Base("http://127.0.0.1:9/");
        const std::shared_ptr<TPackage>& pPackage = packages().at(Index);
        pPackage->buildForThisPlatform()->setPackageConfiguration(
            TPackageConfigurationReader(Document, QByteArray(), Base, Base));
        pPackage->setLocalPackageStatus(Spec.m_Status);
        pPackage->setDefault(Spec.m_Default);
    }
}

std::vector<TUiPackageFixture::TPackageSpec> TUiPackageFixture::numbered(int Count)
{
    std::vector<TPackageSpec> Specs;
    for (int Index = 0; Index < Count; ++Index)
    {
        TPackageSpec Spec;
        Spec.m_Name = QStringLiteral("Package %1").arg(Index);
        Spec.m_Version = QStringLiteral("1.%1").arg(Index);
        Spec.m_Status = ELocalPackageStatus(Index % 5);
        Specs.push_back(Spec);
    }
    return Specs;
}
