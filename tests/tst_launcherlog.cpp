/*
 * Tests TLauncherLog: where the log file lives relative to the executable, how each message is
 * formatted, that lines written at once from many threads stay whole, that a fatal message reaches
 * the file before the process aborts, and that a log file which cannot be opened causes no output
 * loop. The last two tests start this same executable as a child process with a flag that main
 * handles before any test runs. setup installs the log handler, so tests that call it restore the
 * default handler afterwards.
 */
#include "launcher/launcherlog.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <cstring>

using orvik::launcher::TLauncherLog;

namespace
{
// Groups: 1 is the source file, 2 the line, 3 the level word, 4 the message text.
const QRegularExpression LinePattern(
    QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \((.*):(\d+)\) (Debug|Info|Warning|Critical|Fatal): (.*)$)"));

QStringList readLines(const QString& Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // An unopenable file yields an empty list; SkipEmptyParts drops the empty piece after the
    // final newline, so the count equals the number of lines written.
    return QString::fromUtf8(File.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestLauncherLog : public QObject
{
    Q_OBJECT
private slots:
    // The "./" segment must disappear and ".log" is appended to the full executable name,
    // extension included.
    void logFileSitsBesideTheExecutable()
    {
        // Windows puts the current drive in front of a path from the root.
        QCOMPARE(TLauncherLog::logFilePath(QStringLiteral("/games/vestra/./VestraLauncher.exe")),
                 QFileInfo(QStringLiteral("/games/vestra/VestraLauncher.exe.log")).absoluteFilePath());
    }

    // Every level word is followed by ": " and then the message.
    void formatsEveryLevel_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::newRow("debug") << int(QtDebugMsg) << "Debug: ";
        QTest::newRow("info") << int(QtInfoMsg) << "Info: ";
        QTest::newRow("warning") << int(QtWarningMsg) << "Warning: ";
        QTest::newRow("critical") << int(QtCriticalMsg) << "Critical: ";
        QTest::newRow("fatal") << int(QtFatalMsg) << "Fatal: ";
    }
    void formatsEveryLevel()
    {
        QFETCH(int, type);
        QFETCH(QString, level);
        const QMessageLogContext Context("src/x.cpp", 12, "void f()", nullptr);
        // The message holds "%", "%1" and "%2" to show the formatter writes them literally rather
        // than treating them as placeholders.
        const QString Line = TLauncherLog::formatLine(QtMsgType(type), Context, QStringLiteral("50% of %1 %2"));
        QVERIFY2(Line.endsWith(QStringLiteral(" (src/x.cpp:12) ") + level + QStringLiteral("50% of %1 %2")),
                 qPrintable(Line));
        QVERIFY(LinePattern.match(Line).hasMatch());
        QCOMPARE(TLauncherLog::formatLine(QtMsgType(type), QMessageLogContext(), QStringLiteral("x"))
                     .section(QLatin1Char(' '), 2, 2),
                 QStringLiteral("(:0)"));
    }

    // Workers log while the GUI thread does: every line must arrive whole.
    void linesFromManyThreadsStayWhole()
    {
        QTemporaryDir Directory;
        const QString Executable = Directory.filePath(QStringLiteral("VestraLauncher"));
        // The log file goes beside this made-up executable in the temporary directory.
        TLauncherLog::setup(Executable);
        // 8 threads times 1500 lines gives 12000 lines, each padded with 200 'x' so that
        // interleaved writes would show as broken lines.
        const int Threads = 8, Lines = 1500;
        QVector<QFuture<void>> Futures;
        QThreadPool Pool;
        Pool.setMaxThreadCount(Threads);
        for (int t = 0; t < Threads; ++t)
            Futures.push_back(QtConcurrent::run(&Pool, [t] {
                for (int i = 0; i < Lines; ++i)
                    qInfo().noquote() << QStringLiteral("worker %1 line %2 %1").arg(t).arg(i)
                                      << QString(200, QLatin1Char('x'));
            }));
        for (auto& Future : Futures)
            Future.waitForFinished();
        // Restores Qt's default handler so later output does not go to the temporary log.
        qInstallMessageHandler(nullptr);

        const QStringList Written = readLines(TLauncherLog::logFilePath(Executable));
        QCOMPARE(Written.size(), Threads * Lines);
        QSet<QString> Seen;
        for (const QString& Line : Written)
        {
            const auto Match = LinePattern.match(Line);
            QVERIFY2(Match.hasMatch(), qPrintable(Line));
            QVERIFY(Match.captured(4).endsWith(QString(200, QLatin1Char('x'))));
            Seen.insert(Match.captured(4));
        }
        // Each message names its worker and line, so 12000 distinct messages means none was lost,
        // doubled or merged.
        QCOMPARE(Seen.size(), Threads * Lines);
    }

    // A fatal message is written before the process aborts.
    void fatalMessageIsWrittenThenAborts()
    {
        QTemporaryDir Directory;
        QProcess Child;
        // main spots --fatal-child and logs one fatal message to the given path.
        Child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--fatal-child"), Directory.filePath(QStringLiteral("Child"))});
        QVERIFY(Child.waitForFinished(20000));
#ifdef Q_OS_WIN
        // abort() ends a Windows process with exit code 3, which Qt does not tell from an exit.
        QCOMPARE(Child.exitCode(), 3);
#else
        // Elsewhere abort() shows up as a crash exit.
        QCOMPARE(Child.exitStatus(), QProcess::CrashExit);
#endif
        const QStringList Written = readLines(Directory.filePath(QStringLiteral("Child.log")));
        QCOMPARE(Written.size(), 1);
        // qFatal takes a printf-style format, so "%%1" is written as "%1".
        QVERIFY(Written.first().endsWith(QStringLiteral("Fatal: the end %1")));
    }

    // A log file that cannot be opened leaves the launcher running without a log; the warning
    // the closed file would raise must not loop back into the handler.
    void unopenableLogFileIsSilent()
    {
        QTemporaryDir Directory;
        QProcess Child;
        Child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--quiet-child"), Directory.filePath(QStringLiteral("missing/Child"))});
        QVERIFY(Child.waitForFinished(20000));
        QCOMPARE(Child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Child.exitCode(), 0);
        // A failed open must not create the file either.
        QVERIFY(!QFile::exists(Directory.filePath(QStringLiteral("missing/Child.log"))));
    }
};

// A custom main lets the child modes run before QTest parses its arguments.
int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--fatal-child") == 0)
    {
        QCoreApplication Application(argc, argv);
        TLauncherLog::setup(QString::fromLocal8Bit(argv[2]));
        // qFatal does not return, so this branch needs no exit.
        qFatal("the end %%1");
    }
    if (argc == 3 && std::strcmp(argv[1], "--quiet-child") == 0)
    {
        QCoreApplication Application(argc, argv);
        TLauncherLog::setup(QString::fromLocal8Bit(argv[2]));
        // Both messages reach the handler while no file is open; a normal exit with code 0 shows
        // they did not loop back into it.
        qWarning() << "nobody reads this";
        qInfo() << "nor this";
        return 0;
    }
    QCoreApplication Application(argc, argv);
    TestLauncherLog Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "tst_launcherlog.moc"
