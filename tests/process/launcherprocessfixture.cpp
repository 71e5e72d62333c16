#include "launcherprocessfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

TLauncherProcessFixture::TLauncherProcessFixture(const QString& SettingsIni)
{
    const QString Source = QStringLiteral(VESTRA_LAUNCHER_EXECUTABLE);
    m_Valid = m_Directory.isValid() && m_RuntimeDirectory.isValid() && QFile::copy(Source, executablePath());
    const QString Translation = QStringLiteral(VESTRA_TRANSLATION_DIR) + QStringLiteral("/launcher.en.qm");
    if (QFile::exists(Translation))
        QFile::copy(Translation, m_Directory.filePath(QStringLiteral("launcher.en.qm")));
    if (!SettingsIni.isNull())
        writeFile(QStringLiteral("launchersettings.ini"), SettingsIni.toUtf8());
}

TLauncherProcessFixture::~TLauncherProcessFixture()
{
    for (auto& pProcess : m_Processes)
    {
        if (pProcess->state() != QProcess::NotRunning)
        {
            pProcess->kill();
            pProcess->waitForFinished(5000);
        }
    }
}

QString TLauncherProcessFixture::executablePath() const
{
    return m_Directory.filePath(QFileInfo(QStringLiteral(VESTRA_LAUNCHER_EXECUTABLE)).fileName());
}

QString TLauncherProcessFixture::logPath() const { return executablePath() + QStringLiteral(".log"); }

QString TLauncherProcessFixture::readLog() const
{
    QFile File(logPath());
    if (!File.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(File.readAll());
}

QProcess* TLauncherProcessFixture::start(const QStringList& Arguments)
{
    auto pProcess = std::make_unique<QProcess>();
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Environment.insert(QStringLiteral("VESTRA_TEST_DIALOGS"), QStringLiteral("log"));
    // Named markers live in the user's runtime directory; a private one keeps tests apart from
    // a launcher the developer may be running.
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_RuntimeDirectory.path());
    pProcess->setProcessEnvironment(Environment);
    pProcess->setWorkingDirectory(m_Directory.path());
    pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pProcess->start(executablePath(), Arguments);
    pProcess->waitForStarted(10000);
    m_Processes.push_back(std::move(pProcess));
    return m_Processes.back().get();
}

bool TLauncherProcessFixture::waitForLog(const QString& Text, int TimeoutMs) const
{
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < TimeoutMs)
    {
        if (readLog().contains(Text))
            return true;
        QTest::qWait(50);
    }
    return false;
}

void TLauncherProcessFixture::writeFile(const QString& RelativePath, const QByteArray& Content) const
{
    const QString Path = m_Directory.filePath(RelativePath);
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    if (File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        File.write(Content);
}
