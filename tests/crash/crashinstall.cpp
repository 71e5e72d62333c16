// Installs one package with the engine and ends like the launcher would: 0 when the package is
// up to date, 1 otherwise. For crash tests it can kill itself with SIGKILL at a chosen call of
// the file system helper.
//
//   vestra_crashinstall <launcher directory> <package document file> [<step>:<n>]
//
// Steps: "scan" (a path resolved on a worker thread), "create" (a folder made on a worker
// thread, where a file's writing begins), "sync" (a file flushed), "atomic" (a marker written
// whole), "replace" (a marker renamed). The process dies at the n-th call, before it acts.

#include "launcher/engine/installationmanager.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace orvik::launcher;

namespace
{

class TCrashingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    TCrashingFilesystemHelper(const QString& Directory, QString Step, int Count)
        : TLauncherFilesystemHelper(Directory), m_Step(std::move(Step)), m_Count(Count)
    {
    }

    QString resolvePathInsideDirectory(const QString& DirectoryPath,
                                       const QString& RelativePath) const override
    {
        if (!onMainThread())
            reach("scan");
        return TLauncherFilesystemHelper::resolvePathInsideDirectory(DirectoryPath, RelativePath);
    }
    QDir createDirectory(const QString& Path) const override
    {
        if (!onMainThread())
            reach("create");
        return TLauncherFilesystemHelper::createDirectory(Path);
    }
    void syncFile(const QString& Path) const override
    {
        reach("sync");
        TLauncherFilesystemHelper::syncFile(Path);
    }
    void writeFileAtomically(const QString& Path, const QByteArray& Data) const override
    {
        reach("atomic");
        TLauncherFilesystemHelper::writeFileAtomically(Path, Data);
    }
    void replaceFile(const QString& FromPath, const QString& ToPath) const override
    {
        reach("replace");
        TLauncherFilesystemHelper::replaceFile(FromPath, ToPath);
    }

private:
    static bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    void reach(const char* pStep) const
    {
        if (m_Step != QLatin1String(pStep))
            return;
        if (++m_Reached == m_Count)
            ::kill(::getpid(), SIGKILL);
    }

    QString m_Step;
    int m_Count;
    mutable std::atomic<int> m_Reached{0};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    const QStringList Arguments = Application.arguments();
    if (Arguments.size() < 3)
    {
        std::fprintf(stderr, "usage: vestra_crashinstall <launcher directory> <package document> [step:n]\n");
        return 2;
    }
    QString Step;
    int Count = 0;
    if (Arguments.size() > 3)
    {
        Step = Arguments.at(3).section(':', 0, 0);
        Count = Arguments.at(3).section(':', 1).toInt();
    }
    auto pHelper = std::make_shared<TCrashingFilesystemHelper>(Arguments.at(1), Step, Count);

    QFile Document(Arguments.at(2));
    if (!Document.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray PackageDocument = Document.readAll();

    const QJsonObject Build{{"os", "linux"},
                            {"architecture", QSysInfo::buildCpuArchitecture()},
                            {"url", "http://127.0.0.1:9/client.json"}};
    const QJsonObject Package{{"name", "Client"}, {"directoryname", "client"}, {"builds", QJsonArray{Build}}};
    const QJsonObject Main{{"packages", QJsonArray{Package}}, {"launcher", Package}};
    auto pMain = std::make_shared<TLauncherConfigurationReader>(QJsonDocument(Main).toJson(),
                                                                QUrl("http://127.0.0.1:9/"));
    const std::shared_ptr<TPackage> pPackage = pMain->clientPackages().at(0);
    const QUrl Base("http://127.0.0.1:9/");
    pPackage->buildForThisPlatform()->setPackageConfiguration(
        TPackageConfigurationReader(PackageDocument, QByteArray(), Base, Base));

    TInstallationManager Manager(pMain, pHelper);
    bool Success = false;
    QObject::connect(&Manager, &TInstallationManager::installationOrUpdateFinished,
                     [&](const TPackageInstallation& Installation) { Success = Installation.success(); });
    QObject::connect(&Manager, &TInstallationManager::diskAccessFailed,
                     [](const QString& Message) { std::fprintf(stderr, "%s\n", qPrintable(Message)); });
    QObject::connect(&Manager, &TInstallationManager::allStartedUpdatesFinished, &Application,
                     [&] { Application.exit(Success ? 0 : 1); });
    Manager.installOrUpdatePackage(pPackage);
    if (Manager.runningInstallations().empty())
        return 1;
    return Application.exec();
}
