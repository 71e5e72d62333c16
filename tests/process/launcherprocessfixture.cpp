/*
 * Copies the built launcher, its English translation if present and an optional
 * launchersettings.ini into a temporary directory, then runs that copy as real child processes.
 * Their environment forces the offscreen platform, logs dialogs and points XDG_RUNTIME_DIR at a
 * second private directory. Tests read the log file written next to the copy and poll it for text.
 * After adoptOrphans, detached descendants become this process's children; they are found through
 * /proc and killed and reaped before the started processes are killed.
 */
#include "launcherprocessfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// m_Valid is true only when both temporary directories exist and the copy succeeded; QFile::copy
// also fails when the target already exists.
TLauncherProcessFixture::TLauncherProcessFixture(const QString& SettingsIni)
{
    const QString Source = QStringLiteral(VESTRA_LAUNCHER_EXECUTABLE);
    m_Valid = m_Directory.isValid() && m_RuntimeDirectory.isValid() && QFile::copy(Source, executablePath());
    const QString Translation = QStringLiteral(VESTRA_TRANSLATION_DIR) + QStringLiteral("/launcher.en.qm");
    if (QFile::exists(Translation))
        QFile::copy(Translation, m_Directory.filePath(QStringLiteral("launcher.en.qm")));
    // A null SettingsIni writes no settings file, while an empty non-null one writes an empty
    // file.
    if (!SettingsIni.isNull())
        writeFile(QStringLiteral("launchersettings.ini"), SettingsIni.toUtf8());
}

TLauncherProcessFixture::~TLauncherProcessFixture()
{
    // Only processes whose parent is this test process are found, so this ends nothing unless
    // adoptOrphans succeeded beforehand.
    endAdoptedProcesses();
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
    // The copy keeps the built executable's file name, and logPath derives the log's name from it
    // by appending ".log".
    return m_Directory.filePath(QFileInfo(QStringLiteral(VESTRA_LAUNCHER_EXECUTABLE)).fileName());
}

QString TLauncherProcessFixture::logPath() const
{
    return executablePath() + QStringLiteral(".log");
}

QString TLauncherProcessFixture::readLog() const
{
    QFile File(logPath());
    if (!File.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(File.readAll());
}

QProcessEnvironment TLauncherProcessFixture::environment() const
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Environment.insert(QStringLiteral("VESTRA_TEST_DIALOGS"), QStringLiteral("log"));
    // Named markers live in the user's runtime directory; a private one keeps tests apart from
    // a launcher the developer may be running.
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_RuntimeDirectory.path());
    return Environment;
}

QProcess* TLauncherProcessFixture::start(const QStringList& Arguments, const QProcessEnvironment& Extra)
{
    auto pProcess = std::make_unique<QProcess>();
    QProcessEnvironment Environment = environment();
    for (const QString& Key : Extra.keys())
        Environment.insert(Key, Extra.value(Key));
    pProcess->setProcessEnvironment(Environment);
    pProcess->setWorkingDirectory(m_Directory.path());
    pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pProcess->start(executablePath(), Arguments);
    // The result of waitForStarted is not checked: a process that failed to start is still stored
    // and returned, so callers learn of it from its state or the log.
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

bool TLauncherProcessFixture::adoptOrphans()
{
    // Orphaned descendants are reparented to this process instead of the system's reaper; false
    // when the call fails.
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

QList<qint64> TLauncherProcessFixture::adoptedProcesses() const
{
    QList<qint64> Result;
    // The trailing slash keeps a sibling directory that shares the prefix from matching, and the
    // canonical form matches the resolved /proc/<pid>/exe target.
    const QString Directory = QFileInfo(m_Directory.path()).canonicalFilePath() + QLatin1Char('/');
    const pid_t Self = ::getpid();
    for (const QString& Entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        bool IsNumber = false;
        const qint64 Pid = Entry.toLongLong(&IsNumber);
        if (!IsNumber)
            continue;
        QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
        if (!Stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so fields count from its end.
        const QByteArray Line = Stat.readAll();
        // For "1234 (my game) S 1000 ..." the text two characters past the last ')' is "S 1000
        // ...", so Fields[0] is the state and Fields[1] the parent id.
        const QList<QByteArray> Fields = Line.mid(Line.lastIndexOf(')') + 2).split(' ');
        if (Fields.size() < 2 || Fields[1].toLongLong() != Self)
            continue;
        // An entry that vanished or cannot be read gives an empty target and is skipped by the
        // prefix test.
        const QString Executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(Pid));
        if (Executable.startsWith(Directory))
            Result.push_back(Pid);
    }
    return Result;
}

void TLauncherProcessFixture::endAdoptedProcesses() const
{
    // After adoption these are this process's children, so waitpid reaps them and leaves no
    // zombies.
    for (const qint64 Pid : adoptedProcesses())
    {
        ::kill(pid_t(Pid), SIGKILL);
        ::waitpid(pid_t(Pid), nullptr, 0);
    }
}
