/*
 * Checks the single-instance tester and the named file mapping across processes by starting this
 * test binary again with "--child", so that keys and mappings are held by separate processes. Each
 * child reports by writing "<id>.result" into a shared temporary directory. It then keeps its
 * object until the parent writes "stop". The test class keeps every started QProcess in
 * m_Children: stopChildren ends them in order, and cleanup kills any left over and empties the
 * directory. Racing launchers wait on per-child ".ready" files and one shared "go" file.
 */
#include "shared/firstinstancetester.h"
#include "shared/namedfilemapping.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

// Other launchers are this program started again with "--child ...": they report what they saw
// in a file of a shared directory and stay alive until the test writes "stop" there.
namespace
{

// Children wait a multiple of this (twice for "go", six times for "stop"), so they outlast the
// parent's own waits on them.
const int TimeoutMs = 20000;

// A fresh UUID per call keeps keys from clashing with holders from earlier tests, rounds or runs;
// tag "race" yields "...-race-<uuid>".
QString uniqueName(const char* pTag)
{
    return QStringLiteral("VestraTest-%1-%2")
        .arg(QLatin1String(pTag), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Polls every millisecond and gives up with false once more than Milliseconds have passed without
// the file.
bool waitForFile(const QString& Path, int Milliseconds = TimeoutMs)
{
    QElapsedTimer Clock;
    Clock.start();
    while (!QFile::exists(Path))
    {
        if (Clock.elapsed() > Milliseconds)
            return false;
        QThread::msleep(1);
    }
    return true;
}

// The content goes to a ".tmp" sibling that is then renamed, so a reader polling for Path only
// ever sees a finished file. If the open fails, no ".tmp" exists, Path never appears, and the
// waiting side times out.
void writeFile(const QString& Path, const QByteArray& Content)
{
    QFile File(Path + ".tmp");
    if (File.open(QIODevice::WriteOnly))
        File.write(Content);
    File.close();
    QFile::rename(Path + ".tmp", Path);
}

// child instance <key> <dir> <id> <race 0|1> | child mapping <name> <dir> <id> 0 | child exists <name>
int runChild(const QStringList& Args)
{
    // Creates nothing, so exit code 0 means another process's mapping exists and 1 means none; 3
    // below means the wrong argument count, and 4 means "go" never came.
    if (Args.size() == 2 && Args[0] == "exists")
        return shared::TNamedFileMapping::exists(Args[1].toUtf8().constData()) ? 0 : 1;
    if (Args.size() != 5)
        return 3;
    const QDir Directory(Args[2]);
    const QString Id = Args[3];
    // In race mode each child announces itself and blocks on the shared "go" file, so all racers
    // ask at nearly the same moment.
    if (Args[4] == "1")
    {
        writeFile(Directory.filePath(Id + ".ready"), {});
        if (!waitForFile(Directory.filePath("go"), 2 * TimeoutMs))
            return 4;
    }
    QByteArray Result;
    // Declared outside the try so the tester or mapping stays held through the wait loop below and
    // is released only when runChild returns.
    std::unique_ptr<shared::FirstInstanceTester> pTester;
    std::unique_ptr<shared::TNamedFileMapping> pMapping;
    try
    {
        if (Args[0] == "instance")
        {
            pTester = std::make_unique<shared::FirstInstanceTester>(Args[1]);
            Result = pTester->isFirstInstance() ? "first" : "second";
        }
        else
        {
            // Asked to create, ownsMapping tells whether this process made the mapping ("owned")
            // or found it already there ("present").
            pMapping = std::make_unique<shared::TNamedFileMapping>(Args[1].toUtf8().constData(), true);
            Result = pMapping->ownsMapping() ? "owned" : "present";
        }
    }
    catch (const std::runtime_error& Error)
    {
        // The error text becomes the report, so the parent's comparison shows the message instead
        // of a missing result.
        Result = QByteArray("error: ") + Error.what();
    }
    writeFile(Directory.filePath(Id + ".result"), Result);
    QElapsedTimer Clock;
    Clock.start();
    // Holding ends on "stop", when the parent's temporary directory is gone, or after six
    // timeouts, so an orphaned child cannot linger for good.
    while (!QFile::exists(Directory.filePath("stop")) && Directory.exists() &&
           Clock.elapsed() < 6 * TimeoutMs)
        QThread::msleep(2);
    return 0;
}

} // namespace

class TestFirstInstanceTester : public QObject
{
    Q_OBJECT

    QTemporaryDir m_Directory;
    // Owns every child started by the current test; both stopChildren and cleanup empty it so the
    // next test starts with none.
    std::vector<std::unique_ptr<QProcess>> m_Children;

    QProcess* startChild(const QStringList& Args)
    {
        m_Children.push_back(std::make_unique<QProcess>());
        QProcess* pChild = m_Children.back().get();
        // Child output goes straight to the test's own output.
        pChild->setProcessChannelMode(QProcess::ForwardedChannels);
        // main sends "--child" arguments to runChild instead of running the tests.
        pChild->start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + Args);
        return pChild;
    }

    QProcess* startHolder(const char* pKind, const QString& Name, const QString& Id, bool Race = false)
    {
        // Always passes the five arguments runChild expects, with Race as "1" or "0".
        return startChild({pKind, Name, m_Directory.path(), Id, Race ? "1" : "0"});
    }

    QByteArray resultOf(const QString& Id)
    {
        const QString Path = m_Directory.filePath(Id + ".result");
        // On a timeout "no result" is returned, so the caller's comparison fails with a readable
        // value.
        if (!waitForFile(Path))
            return "no result";
        QFile File(Path);
        File.open(QIODevice::ReadOnly);
        return File.readAll();
    }

    int existsInOtherProcess(const QString& Name)
    {
        QProcess* pProbe = startChild({"exists", Name});
        pProbe->waitForFinished(TimeoutMs);
        // Gives 0 if the mapping exists, 1 if not, and -1 if the probe did not exit normally.
        return pProbe->exitStatus() == QProcess::NormalExit ? pProbe->exitCode() : -1;
    }

    void stopChildren()
    {
        writeFile(m_Directory.filePath("stop"), {});
        for (const auto& pChild : m_Children)
        {
            QVERIFY(pChild->state() == QProcess::NotRunning || pChild->waitForFinished(TimeoutMs));
        }
        m_Children.clear();
        // "stop" is removed so children started later in the same test do not end at once.
        QFile::remove(m_Directory.filePath("stop"));
    }

private slots:
    void cleanup()
    {
        // Children of a failed test are killed so they hold nothing into the next one.
        for (const auto& pChild : m_Children)
        {
            // Kills and waits for each child, so no process keeps a key or mapping into the next
            // test.
            pChild->kill();
            pChild->waitForFinished(TimeoutMs);
        }
        m_Children.clear();
        // Reports of one test must not be read as the next one's.
        QDir Directory(m_Directory.path());
        for (const QString& Name : Directory.entryList(QDir::Files))
            Directory.remove(Name);
    }

    void firstTesterHoldsUntilDestroyed()
    {
        const QString Key = uniqueName("instance");
        auto pFirst = std::make_unique<shared::FirstInstanceTester>(Key);
        QVERIFY(pFirst->isFirstInstance());
        QVERIFY(pFirst->isFirstInstance());

        // A second tester in the same process must already see the key as taken.
        shared::FirstInstanceTester Second(Key);
        QVERIFY(!Second.isFirstInstance());
        startHolder("instance", Key, "other");
        QCOMPARE(resultOf("other"), QByteArray("second"));
        stopChildren();

        // Destroying the tester lets the next launcher start.
        pFirst.reset();
        startHolder("instance", Key, "next");
        QCOMPARE(resultOf("next"), QByteArray("first"));
        // isFirstInstance is asked again on each call: Second stays not first while child "next"
        // holds the key, then becomes first once it stops.
        QVERIFY(!Second.isFirstInstance());
        stopChildren();
        QVERIFY(Second.isFirstInstance());
    }

    void racingLaunchersExactlyOneFirst()
    {
        // Four children per round race for one fresh key; in each of the three rounds exactly one
        // may report "first".
        const int Racers = 4;
        for (int Round = 0; Round < 3; ++Round)
        {
            const QString Key = uniqueName("race");
            for (int Racer = 0; Racer < Racers; ++Racer)
                startHolder("instance", Key, QStringLiteral("%1-%2").arg(Round).arg(Racer), true);
            for (int Racer = 0; Racer < Racers; ++Racer)
                QVERIFY(
                    waitForFile(m_Directory.filePath(QStringLiteral("%1-%2.ready").arg(Round).arg(Racer))));
            writeFile(m_Directory.filePath("go"), {});
            int Firsts = 0;
            for (int Racer = 0; Racer < Racers; ++Racer)
            {
                const QByteArray Result = resultOf(QStringLiteral("%1-%2").arg(Round).arg(Racer));
                QVERIFY2(Result == "first" || Result == "second", Result.constData());
                Firsts += Result == "first";
            }
            QCOMPARE(Firsts, 1);
            // "go" is removed so the next round's racers block until all of them are ready.
            QFile::remove(m_Directory.filePath("go"));
            stopChildren();
        }
    }

    void endedLauncherDoesNotBlockNext_data()
    {
        QTest::addColumn<QString>("ending");
        // The children end by the "stop" file, by terminate, or by kill.
        QTest::newRow("exit") << "exit";
        QTest::newRow("SIGTERM") << "terminate";
        QTest::newRow("SIGKILL") << "kill";
    }
    void endedLauncherDoesNotBlockNext()
    {
        QFETCH(QString, ending);
        const QString Key = uniqueName("ended");
        const QString Marker = uniqueName("marker");
        QProcess* pLauncher = startHolder("instance", Key, "launcher");
        QProcess* pMarker = startHolder("mapping", Marker, "marker");
        QCOMPARE(resultOf("launcher"), QByteArray("first"));
        QCOMPARE(resultOf("marker"), QByteArray("owned"));
        QVERIFY(!shared::FirstInstanceTester(Key).isFirstInstance());
        QVERIFY(shared::TNamedFileMapping::exists(Marker.toUtf8().constData()));

        if (ending == "exit")
        {
            stopChildren();
        }
        else
        {
            for (QProcess* pChild : {pLauncher, pMarker})
            {
                // Neither kind of signal lets a child exit normally; the checks after the loop
                // require that the key and the mapping are freed without the child's destructors.
                ending == "kill" ? pChild->kill() : pChild->terminate();
                QVERIFY(pChild->waitForFinished(TimeoutMs));
                QCOMPARE(pChild->exitStatus(), QProcess::CrashExit);
            }
            m_Children.clear();
        }
        QVERIFY(shared::FirstInstanceTester(Key).isFirstInstance());
        QVERIFY(!shared::TNamedFileMapping::exists(Marker.toUtf8().constData()));
        // The mapping must also be absent as seen from a fresh process.
        QCOMPARE(existsInOtherProcess(Marker), 1);
    }

    void errorsCarryTheirTexts()
    {
        auto errorText = [](const QString& Key) -> QString
        {
            try
            {
                shared::FirstInstanceTester(Key).isFirstInstance();
            }
            catch (const std::runtime_error& Error)
            {
                return Error.what();
            }
            return "no error";
        };
        // An empty key must make isFirstInstance throw with exactly this text.
        QCOMPARE(errorText(QString()), QString("QSharedMemory::SharedMemoryError(3)"));
        // Characters that mean something to a file system are just part of the key.
        const QString Odd = uniqueName("odd") + "/../a\\b:*?";
        shared::FirstInstanceTester Holder(Odd);
        QVERIFY(Holder.isFirstInstance());
        // The odd key must not occupy its plain prefix.
        QVERIFY(shared::FirstInstanceTester(uniqueName("odd")).isFirstInstance());

        // At 311 characters, creating the mapping must throw with the CreateFileMapping prefix and
        // leave nothing behind.
        const QByteArray TooLong = "VestraTest-" + QByteArray(300, 'n');
        try
        {
            shared::TNamedFileMapping Mapping(TooLong.constData(), true);
            QFAIL("no error for an impossible name");
        }
        catch (const std::runtime_error& Error)
        {
            QVERIFY2(QByteArray(Error.what()).startsWith("Error from CreateFileMapping: "), Error.what());
        }
        QVERIFY(!shared::TNamedFileMapping::exists(TooLong.constData()));
    }

    void namedFileMappingOwnership()
    {
        const QByteArray Name = uniqueName("mapping").toUtf8();
        {
            // Without create the object only carries the name.
            shared::TNamedFileMapping NameOnly(Name.constData(), false);
            QCOMPARE(QByteArray::fromStdString(NameOnly.name()), Name);
            QVERIFY(!NameOnly.ownsMapping());
            QVERIFY(!shared::TNamedFileMapping::exists(Name.constData()));
        }
        // A null name never counts as an existing mapping.
        QVERIFY(!shared::TNamedFileMapping::exists(nullptr));

        auto pOwner = std::make_unique<shared::TNamedFileMapping>(Name.constData(), true);
        QVERIFY(pOwner->ownsMapping());
        QVERIFY(shared::TNamedFileMapping::exists(Name.constData()));
        QCOMPARE(existsInOtherProcess(Name), 0);
        {
            shared::TNamedFileMapping Again(Name.constData(), true);
            // A second create of a name already held does not take ownership.
            QVERIFY(!Again.ownsMapping());
        }
        QVERIFY(shared::TNamedFileMapping::exists(Name.constData()));

        // A latecomer finds it present and does not keep it alive once the owner goes.
        QProcess* pLate = startHolder("mapping", Name, "late");
        QCOMPARE(resultOf("late"), QByteArray("present"));
        pOwner.reset();
        // The latecomer is still running and holding its object while the owner is released.
        QVERIFY(pLate->waitForStarted(TimeoutMs));
        QCOMPARE(pLate->state(), QProcess::Running);
        // Once the owner is gone the mapping is gone, even though the latecomer still holds its
        // object.
        QVERIFY(!shared::TNamedFileMapping::exists(Name.constData()));
        QCOMPARE(existsInOtherProcess(Name), 1);
        stopChildren();
    }

    void launcherAndClientNamesDiffer()
    {
        // The names and key are compared as literal strings, so launcher and client mappings stay
        // apart and any change to them shows up here.
        QCOMPARE(QByteArray(shared::LauncherPresenceMappingName),
                 QByteArray("Vestra-3cee13af-1c7c-4007-a3cf-2636f25b1616"));
        QCOMPARE(QByteArray(shared::ClientPresenceMappingName),
                 QByteArray("Vestra-52f3fb16-0d45-45d4-978a-149b5692b074"));
        QCOMPARE(QByteArray(shared::LauncherInstanceKey), QByteArray("1b7a377a-e61e-4016-a479-7054bc72a4f8"));
    }
};

int main(int argc, char** argv)
{
    if (argc >= 2 && QByteArray(argv[1]) == "--child")
    {
        QCoreApplication Application(argc, argv);
        // mid(2) drops the program path and "--child", leaving runChild's own arguments.
        return runChild(QCoreApplication::arguments().mid(2));
    }
    QCoreApplication Application(argc, argv);
    TestFirstInstanceTester Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_firstinstancetester.moc"
