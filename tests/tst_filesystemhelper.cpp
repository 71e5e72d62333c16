/*
 * Runs Qt test slots against shared::TFileSystemHelper to check its reading, writing, copying,
 * deleting, directory creation, path clamping, listing, JSON, image, removal and atomic-write
 * behaviour, along with the exact text of the std::runtime_error it throws. Most slots work in one
 * QTemporaryDir owned by the test object, so files left by one slot are still there for the next.
 * Some slots build their own directory instead. The helpers in the anonymous namespace turn a
 * throw into a comparable string with errorText and record qWarning output with TLogCapture, so
 * the tests can compare messages as plain values.
 */
#include "shared/filesystemhelper.h"

#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace
{

// QVERIFY and QCOMPARE inside this void helper only return from the helper on failure, but the
// failure is still recorded against the running test. It also checks that every byte was written,
// which put does not.
void writeBytes(const QString& Path, const QByteArray& Data)
{
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty file read
// the same here; contentOf returns "(missing)" instead so the two can be told apart.
QByteArray readBytes(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Captures what goes through Qt's message functions while it lives.
struct TLogCapture
{
    // One captured message, together with the source file, line and function that Qt's logging
    // context reports for it.
    struct TEntry
    {
        QtMsgType Type;
        QString File;
        int Line;
        QString Function;
        QString Message;
    };
    // The list is a function-local static because the handler below is a capture-less lambda
    // turned into a plain function pointer, so it can only reach static state.
    static QList<TEntry>& entries()
    {
        static QList<TEntry> List;
        return List;
    }
    TLogCapture()
    {
        // Cleared on construction so each capture sees only messages logged while it is alive.
        entries().clear();
        m_Previous = qInstallMessageHandler(
            [](QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
            {
                entries().append({Type, QString::fromUtf8(Context.file), Context.line,
                                  QString::fromUtf8(Context.function), Message});
            });
    }
    // Puts back the handler that was active before, so Qt's own test output resumes after the
    // capture ends.
    ~TLogCapture() { qInstallMessageHandler(m_Previous); }
    QtMessageHandler m_Previous;
};

// Gives the what() text of a std::runtime_error, or "(nothing thrown)" when the action returns
// normally, so an expected message and a missing throw both appear as plain string mismatches.
// Exceptions of other types are not caught.
QString errorText(const std::function<void()>& Action)
{
    try
    {
        Action();
    }
    catch (const std::runtime_error& Error)
    {
        return QString::fromUtf8(Error.what());
    }
    return QStringLiteral("(nothing thrown)");
}

// Unlike writeBytes, only the open is checked, not how many bytes were written.
void put(const QString& Path, const QByteArray& Data)
{
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(Data);
}

QByteArray contentOf(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("(missing)");
}

// The error string the platform gives for opening Path to read.
QString openErrorOf(const QString& Path)
{
    // Builds the platform's own error text for reading Path, so the expected readFile message
    // matches both a missing file and a directory without hard-coding either text.
    QFile File(Path);
    File.open(QIODevice::ReadOnly);
    return File.errorString();
}

} // namespace

class TestFileSystemHelper : public QObject
{
    Q_OBJECT

    shared::TFileSystemHelper m_Helper;
    // Shared by every slot for the whole run, so entries made earlier, such as adirectory or
    // present.txt, may already exist when a slot runs again.
    QTemporaryDir m_Dir;

    QString path(const QString& Name) const { return m_Dir.filePath(Name); }

private slots:
    // Runs before the other slots; every path() call depends on the directory having been created.
    void initTestCase() { QVERIFY(m_Dir.isValid()); }

    void readingMissingOrUnreadableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.bin";
        QTest::newRow("directory") << "adirectory";
    }
    void readingMissingOrUnreadableFiles()
    {
        QFETCH(QString, name);
        // Made for both rows; on the second row the directory already exists and the ignored
        // result is false.
        QDir(m_Dir.path()).mkdir(QStringLiteral("adirectory"));
        const QString Path = path(name);
        // The lenient reader yields an empty array where the strict reader throws a message
        // holding the path and the platform's reason.
        QCOMPARE(m_Helper.readFileIfPossible(Path), QByteArray());
        QCOMPARE(errorText([&] { m_Helper.readFile(Path); }),
                 QStringLiteral("I/O error on file '%1': %2").arg(Path, openErrorOf(Path)));
    }

    void readsAndWritesWholeFiles()
    {
        const QString Path = path(QStringLiteral("data.bin"));
        // 100000 varied bytes, so the later five-byte write shows the file is truncated rather
        // than partly overwritten.
        QByteArray Data(100000, '\0');
        for (int i = 0; i < Data.size(); ++i)
            Data[i] = char(i * 7);
        m_Helper.writeFile(Path, Data);
        QCOMPARE(m_Helper.readFile(Path), Data);
        m_Helper.writeFile(Path, "short");
        QCOMPARE(m_Helper.readFile(Path), QByteArray("short")); // truncated, not overwritten in place
        QCOMPARE(m_Helper.readFileIfPossible(Path), QByteArray("short"));
        // An empty write still creates or truncates the file, leaving it at size zero.
        m_Helper.writeFile(Path, QByteArray());
        QCOMPARE(QFileInfo(Path).size(), 0);
    }

    void writeFailures()
    {
        const QString InMissingDirectory = path(QStringLiteral("nowhere/file.bin"));
        QCOMPARE(errorText([&] { m_Helper.writeFile(InMissingDirectory, "x"); }),
                 QStringLiteral("I/O error on file '%1': Could not open file.").arg(InMissingDirectory));
        // A failed open must leave nothing behind at the target path.
        QVERIFY(!QFileInfo::exists(InMissingDirectory));

        // Writes to /dev/full are refused by the device for lack of space, so the error can only
        // come from the write itself. The sizes 10 and 1 MiB cover a small write and a large one.
        // Only the prefix is compared because the reason text is the platform's own.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full on this system");
        for (int Size : {10, 1 << 20})
        {
            const QString Error =
                errorText([&] { m_Helper.writeFile(QStringLiteral("/dev/full"), QByteArray(Size, 'x')); });
            QVERIFY2(Error.startsWith(QStringLiteral("I/O error on file '/dev/full': ")), qPrintable(Error));
        }
    }

    void textFilesReportNothing()
    {
        const QString Path = path(QStringLiteral("log.txt"));
        // The append must add to the end and not replace what writeTextFile put there, as the
        // first comparison shows.
        m_Helper.writeTextFile(Path, QStringLiteral("first\n"));
        m_Helper.appendTextFile(Path, QStringLiteral("second\n"));
        // Text files take the system's line ends.
        const auto Lines = [](QByteArray Text)
        {
#ifdef Q_OS_WIN
            // Text-mode writes on Windows turn each \n into \r\n, so the expected bytes are
            // converted the same way.
            Text.replace("\n", "\r\n");
#endif
            return Text;
        };
        QCOMPARE(contentOf(Path), Lines("first\nsecond\n"));
        m_Helper.writeTextFile(Path, QStringLiteral("again\n"));
        QCOMPARE(contentOf(Path), Lines("again\n"));
        // Both calls target a missing directory; the test passes only if neither one throws.
        m_Helper.writeTextFile(path(QStringLiteral("nowhere/log.txt")), QStringLiteral("x"));
        m_Helper.appendTextFile(path(QStringLiteral("nowhere/log.txt")), QStringLiteral("x"));
    }

    void deleteAndCopy()
    {
        const QString Source = path(QStringLiteral("source.txt"));
        const QString Target = path(QStringLiteral("target.txt"));
        put(Source, "source");
        // copyFile never replaces an existing target: the second copy leaves "source" in place. A
        // missing source makes no copy and does not throw.
        m_Helper.copyFile(Source, Target);
        QCOMPARE(contentOf(Target), QByteArray("source"));
        put(Source, "changed");
        m_Helper.copyFile(Source, Target);
        QCOMPARE(contentOf(Target), QByteArray("source")); // an existing target stays
        m_Helper.copyFile(path(QStringLiteral("absent")), path(QStringLiteral("copy")));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("copy"))));

        // The first delete reports success; deleting the now-missing file throws with the path
        // appended to the message.
        QVERIFY(m_Helper.deleteFile(Target));
        QVERIFY(!QFileInfo::exists(Target));
        QCOMPARE(errorText([&] { m_Helper.deleteFile(Target); }),
                 QStringLiteral("Failed to delete file ") + Target);
    }

    void createDirectory()
    {
        const QString Nested = path(QStringLiteral("one/two/three"));
        // Creating a nested path makes every level. Calling it again on the existing path returns
        // the same directory instead of failing.
        QCOMPARE(QDir(m_Helper.createDirectory(Nested)).absolutePath(), Nested);
        QVERIFY(QFileInfo(Nested).isDir());
        QCOMPARE(m_Helper.createDirectory(Nested).absolutePath(), Nested);

        put(path(QStringLiteral("plainfile")), "x");
        const QString BelowFile = path(QStringLiteral("plainfile/sub"));
        // A path under a regular file cannot be created, and the message shows the path with
        // native separators.
        QCOMPARE(errorText([&] { m_Helper.createDirectory(BelowFile); }),
                 QStringLiteral("Failed to create folder: '%1'.").arg(QDir::toNativeSeparators(BelowFile)));
    }

    void createSubdirectory()
    {
        // A missing parent throws. An existing subdirectory is returned as it is, while a regular
        // file of the same name throws.
        QCOMPARE(
            errorText([&]
                      { m_Helper.createSubdirectory(path(QStringLiteral("absent")), QStringLiteral("x")); }),
            QStringLiteral("Directory doesn't exist"));
        const QDir Created = m_Helper.createSubdirectory(m_Dir.path(), QStringLiteral("sub"));
        QCOMPARE(Created.absolutePath(), path(QStringLiteral("sub")));
        QVERIFY(Created.exists());
        QCOMPARE(m_Helper.createSubdirectory(m_Dir.path(), QStringLiteral("sub")).absolutePath(),
                 Created.absolutePath());
        put(path(QStringLiteral("clash")), "x");
        QCOMPARE(errorText([&] { m_Helper.createSubdirectory(m_Dir.path(), QStringLiteral("clash")); }),
                 QStringLiteral("Failed to create subdirectory."));
    }

    // The guard that keeps every package path inside its installation directory.
    void resolvePathInsideDirectory_data()
    {
        // The expected values show every result staying under the cleaned base. A path that would
        // leave the base keeps only its last name under it, so ../../x.dll gives
        // /games/client/x.dll and a/b/../../../../../etc/passwd gives /games/client/passwd. A last
        // name of ".." or "." leaves the base itself. An absolute relative path is placed below
        // the base, so /etc/passwd gives /games/client/etc/passwd.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        const QString B = QStringLiteral("/games/client");
        QTest::newRow("plain file") << B << "file.txt" << B + "/file.txt";
        QTest::newRow("nested") << B << "data/maps/a.bin" << B + "/data/maps/a.bin";
        QTest::newRow("down and up inside") << B << "sub/../file.txt" << B + "/file.txt";
        QTest::newRow("dots inside") << B << "./a/./b" << B + "/a/b";
        QTest::newRow("climbing out") << B << "../../x.dll" << B + "/x.dll";
        QTest::newRow("climbing out to a directory") << B << "../outside/" << B + "/outside";
        QTest::newRow("a/../../b") << B << "a/../../b" << B + "/b";
        QTest::newRow("deep climb") << B << "a/b/../../../../../etc/passwd" << B + "/passwd";
        QTest::newRow("sibling sharing the prefix") << B << "../client2/x" << B + "/x";
        QTest::newRow("sibling directory itself") << B << "../client2" << B + "/client2";
        QTest::newRow("back into the base") << B << "../client/x" << B + "/x";
        QTest::newRow("absolute path") << B << "/etc/passwd" << B + "/etc/passwd";
        QTest::newRow("doubled separators") << B << "a//b///c" << B + "/a/b/c";
        QTest::newRow("leading doubled separators") << B << "//server/share/x" << B + "/server/share/x";
        QTest::newRow("empty") << B << "" << B;
        QTest::newRow("dot") << B << "." << B;
        QTest::newRow("dot dot") << B << ".." << B;
        QTest::newRow("dot dot twice") << B << "../.." << B;
        QTest::newRow("up and dot dot") << B << "a/../.." << B;
        QTest::newRow("three dots is a name") << B << "..." << B + "/...";
        QTest::newRow("base with trailing separator") << B + "/"
                                                      << "../x" << B + "/x";
        // The base is cleaned to /games/client before the climb is clamped, so the result is the
        // same as for B.
        QTest::newRow("base not clean") << "/games/./other/../client"
                                        << "../x" << B + "/x";
        // With "/" as base, any climb stays at the root.
        QTest::newRow("root base") << "/"
                                   << "../../x"
                                   << "/x";
#ifdef Q_OS_WIN
        QTest::newRow("backslashes") << B << "..\\..\\x.dll" << B + "/x.dll";
#else
        // Not a separator here: one odd file name that stays inside.
        QTest::newRow("backslashes") << B << "..\\..\\x.dll" << B + "/..\\..\\x.dll";
#endif
    }
    // A second check beyond the expected string: the result equals the cleaned base, or begins
    // with it plus a separator. This keeps a sibling such as /games/client2 from passing a bare
    // prefix test, and avoids a doubled slash when the base is "/".
    void resolvePathInsideDirectory()
    {
        QFETCH(QString, base);
        QFETCH(QString, relative);
        QFETCH(QString, expected);
#ifdef Q_OS_WIN
        // A path from the root gains the current drive once made absolute; a share stays a share.
        const auto Absolute = [](const QString& Path) { return QFileInfo(Path).absoluteFilePath(); };
#else
        const auto Absolute = [](const QString& Path) { return Path; };
#endif
        const QString Result = Absolute(m_Helper.resolvePathInsideDirectory(base, relative));
        QCOMPARE(Result, Absolute(expected));
        const QString CleanBase = Absolute(QDir::cleanPath(base));
        QVERIFY(Result == CleanBase ||
                Result.startsWith(CleanBase.endsWith('/') ? CleanBase : CleanBase + '/'));
    }

    // A relative base is taken from the current working directory, and the climb is still clamped
    // to it.
    void resolveAgainstRelativeDirectory()
    {
        const QString Result =
            m_Helper.resolvePathInsideDirectory(QStringLiteral("packages"), QStringLiteral("../x"));
        QCOMPARE(Result, QDir::cleanPath(QDir::current().absoluteFilePath(QStringLiteral("packages/x"))));
    }

    // The expected values show parts joined with a separator in native form. Empty parts are kept,
    // so {"", "x"} gives a leading separator and {"a", "", "b"} a doubled one, while no parts give
    // an empty string.
    void joinPaths_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("three parts") << QStringList{"a", "b", "c.txt"}
                                     << QDir::toNativeSeparators("a/b/c.txt");
        QTest::newRow("empty first part") << QStringList{"", "x"} << QDir::toNativeSeparators("/x");
        QTest::newRow("empty middle part") << QStringList{"a", "", "b"} << QDir::toNativeSeparators("a//b");
        QTest::newRow("one part") << QStringList{"a"} << "a";
        QTest::newRow("no parts") << QStringList{} << "";
    }
    void joinPaths()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        QCOMPARE(m_Helper.joinPaths(parts), expected);
    }

    // Only regular, non-hidden files directly inside the directory are listed, each with its size:
    // .hidden and sub/nested.bin are left out, and a zero-byte file is still included.
    void listingHoldsPlainFilesOnly()
    {
        QTemporaryDir Dir;
        put(Dir.filePath(QStringLiteral("a.bin")), "abc");
        put(Dir.filePath(QStringLiteral("empty.bin")), "");
        put(Dir.filePath(QStringLiteral(".hidden")), "h");
        QDir(Dir.path()).mkpath(QStringLiteral("sub"));
        put(Dir.filePath(QStringLiteral("sub/nested.bin")), "n");

        QMap<QString, qint64> Found;
        for (const shared::TLocalFileInfo& Info : m_Helper.listFilesInDirectory(Dir.path()))
            Found.insert(Info.absoluteFilePath(), Info.size());
        const QMap<QString, qint64> Expected{{Dir.filePath(QStringLiteral("a.bin")), 3},
                                             {Dir.filePath(QStringLiteral("empty.bin")), 0}};
        QCOMPARE(Found, Expected);

        QStringList Visited;
        // The visitor must see the same set as the list. A null callback throws
        // std::bad_function_call, which shows the callback is called per file without a prior null
        // check.
        m_Helper.forEachFileInDirectory(Dir.path(), [&](const shared::TLocalFileInfo& Info)
                                        { Visited << Info.absoluteFilePath(); });
        Visited.sort();
        QCOMPARE(Visited, QStringList(Expected.keys()));
        QVERIFY_EXCEPTION_THROWN(m_Helper.forEachFileInDirectory(Dir.path(), nullptr),
                                 std::bad_function_call);
        // A missing directory yields an empty list rather than a throw.
        QVERIFY(m_Helper.listFilesInDirectory(Dir.filePath(QStringLiteral("absent"))).isEmpty());
    }

    void existence_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isDirectory");
        QTest::newRow("file") << "present.txt" << true << false;
        QTest::newRow("directory") << "presentdir" << true << true;
        QTest::newRow("missing") << "absent" << false << false;
    }
    // The rows show fileExists is also true for a directory, while directoryExists is true only
    // for one. An empty path never exists.
    void existence()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(bool, isDirectory);
        put(path(QStringLiteral("present.txt")), "x");
        QDir(m_Dir.path()).mkdir(QStringLiteral("presentdir"));
        QCOMPARE(m_Helper.fileExists(path(name)), exists);
        QCOMPARE(m_Helper.directoryExists(path(name)), isDirectory);
        QVERIFY(!m_Helper.fileExists(QString()));
    }

    void iniSettings()
    {
        const QString Path = path(QStringLiteral("some.ini"));
        put(Path, "[GROUP]\nkey=value\n");
        // openIniSettings returns a pointer-like object whose lookups use the group/key form.
        QCOMPARE(m_Helper.openIniSettings(Path)->value(QStringLiteral("GROUP/key")).toString(),
                 QStringLiteral("value"));
    }

    // Missing and empty files both give a null document with no failure and no warning. Only text
    // that fails to parse sets the flag and logs exactly one warning.
    void readJson_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("parseFailed");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("missing file") << QByteArray() << false << false << QByteArray();
        QTest::newRow("empty file") << QByteArray() << true << false << QByteArray();
        QTest::newRow("object") << QByteArray("{\"a\": 1}") << true << false << QByteArray("{\"a\":1}");
        QTest::newRow("array") << QByteArray("[1,2]") << true << false << QByteArray("[1,2]");
        QTest::newRow("opening brace only") << QByteArray("{") << true << true << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x00\xff", 2) << true << true << QByteArray();
    }
    void readJson()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, present);
        QFETCH(bool, parseFailed);
        QFETCH(QByteArray, expected);
        const QString Path = path(QStringLiteral("doc.json"));
        QFile::remove(Path);
        if (present)
            put(Path, content);
        // Starts as the opposite of the expected value, so the test passes only if the helper
        // really writes the flag on both outcomes.
        bool bFailed = !parseFailed;
        TLogCapture Log;
        const QJsonDocument Document = m_Helper.readJsonFileAsQJsonDocument(Path, &bFailed);
        QCOMPARE(bFailed, parseFailed);
        // A null document is compared as an empty array, and the compact form removes whitespace,
        // so {"a": 1} is expected as {"a":1}.
        QCOMPARE(Document.isNull() ? QByteArray() : Document.toJson(QJsonDocument::Compact), expected);
        QCOMPARE(Log.entries().size(), parseFailed ? 1 : 0);
        if (parseFailed)
        {
            const auto& Entry = Log.entries().first();
            QCOMPARE(Entry.Type, QtWarningMsg);
            // The logging context must name the helper's source file, the reporting line and a
            // function containing readJsonFileAsQJsonDocument.
            QCOMPARE(Entry.File, QStringLiteral("launcher/src/shared/filesystemhelper"));
            QCOMPARE(Entry.Line, 271);
            QVERIFY2(Entry.Function.contains(QStringLiteral("readJsonFileAsQJsonDocument")),
                     qPrintable(Entry.Function));
            // The expected message is rebuilt from Qt's own parse error for the same bytes, so its
            // wording and offset match exactly, including the two spaces after the colon.
            QJsonParseError Error;
            QJsonDocument::fromJson(content, &Error);
            QCOMPARE(Entry.Message, QStringLiteral("Json parse error in file \"%1\" :  \"%2\" at offset %3")
                                        .arg(Path, Error.errorString())
                                        .arg(Error.offset));
        }
    }

    void images()
    {
        // A uniform opaque colour, so one sampled pixel at (3,2) is enough to show the PNG
        // round-trip kept the pixel data.
        QImage Image(8, 4, QImage::Format_ARGB32);
        Image.fill(QColor(10, 200, 30, 255));
        const QString Png = path(QStringLiteral("picture.png"));
        m_Helper.writeImage(Image, Png, "PNG");
        QVERIFY(contentOf(Png).startsWith("\x89PNG"));
        const std::shared_ptr<QImage> Read = m_Helper.readImage(Png);
        QVERIFY(Read);
        QCOMPARE(Read->size(), Image.size());
        QCOMPARE(Read->pixel(3, 2), Image.pixel(3, 2));
        QVERIFY(m_Helper.readImage(Png, "PNG"));

        // Absent, non-image and zero-byte files all give a null pointer rather than a throw.
        QVERIFY(!m_Helper.readImage(path(QStringLiteral("absent.png"))));
        put(path(QStringLiteral("garbage.png")), "not a picture");
        QVERIFY(!m_Helper.readImage(path(QStringLiteral("garbage.png"))));
        put(path(QStringLiteral("empty.png")), "");
        QVERIFY(!m_Helper.readImage(path(QStringLiteral("empty.png"))));

        const QString InMissingDirectory = path(QStringLiteral("nowhere/p.png"));
        QCOMPARE(errorText([&] { m_Helper.writeImage(Image, InMissingDirectory, "PNG"); }),
                 QStringLiteral("I/O error on file '%1': Could not open file.").arg(InMissingDirectory));
        // Nothing to encode must not leave an empty file that looks like a picture.
        const QString NullImage = path(QStringLiteral("null.png"));
        // Encoding a null image throws, and the partly written file is removed.
        QVERIFY(errorText([&] { m_Helper.writeImage(QImage(), NullImage, "PNG"); })
                    .startsWith("I/O error on file"));
        QVERIFY(!QFileInfo::exists(NullImage));
    }

    // Removal never follows a link: the link goes, its target (here outside the directory being
    // cleaned) keeps every file, whether the link is the path itself or lies deep in a tree.
    void removalLeavesLinkTargetsAlone_data()
    {
        // Removed and Link are relative to the installation directory, and Target to the root. A
        // Target of "." means the installation directory itself, which makes a link that loops
        // back to an enclosing directory.
        QTest::addColumn<QString>("Removed");
        QTest::addColumn<QString>("Link");
        QTest::addColumn<QString>("Target");
        QTest::newRow("link to a directory") << "link"
                                             << "link"
                                             << "outside";
        QTest::newRow("link to a file") << "link"
                                        << "link"
                                        << "outside/keep.txt";
        QTest::newRow("link inside a tree") << "tree"
                                            << "tree/sub/link"
                                            << "outside";
        QTest::newRow("dangling link in a tree") << "tree"
                                                 << "tree/sub/link"
                                                 << "nowhere";
        QTest::newRow("link to an enclosing directory") << "tree"
                                                        << "tree/sub/link"
                                                        << ".";
    }
    void removalLeavesLinkTargetsAlone()
    {
        QFETCH(QString, Removed);
        QFETCH(QString, Link);
        QFETCH(QString, Target);
        QTemporaryDir Root;
        const QDir Dir(Root.path());
        QVERIFY(Dir.mkpath("outside/inner"));
        writeBytes(Dir.filePath("outside/keep.txt"), "keep");
        writeBytes(Dir.filePath("outside/inner/deep.txt"), "deep");
        QVERIFY(Dir.mkpath("installation/tree/sub"));
        writeBytes(Dir.filePath("installation/tree/sub/own.txt"), "own");
        const QString LinkPath = Dir.filePath("installation/" + Link);
        const QString TargetPath = Target == "." ? Dir.filePath("installation") : Dir.filePath(Target);
        // The link must be created before removal; the test fails here if the platform refuses to
        // make it.
        QVERIFY(QFile::link(TargetPath, LinkPath));

        shared::TFileSystemHelper Helper;
        Helper.removePath(Dir.filePath("installation/" + Removed));

        // The link itself is gone, both files under outside keep their content, and installation
        // survives when only a child of it was removed.
        QVERIFY(!QFileInfo(LinkPath).isSymLink());
        QVERIFY(!QFileInfo::exists(Dir.filePath("installation/" + Removed)));
        QCOMPARE(readBytes(Dir.filePath("outside/keep.txt")), QByteArray("keep"));
        QCOMPARE(readBytes(Dir.filePath("outside/inner/deep.txt")), QByteArray("deep"));
        QVERIFY(QFileInfo(Dir.filePath("installation")).isDir());
        // Nothing there is no failure.
        Helper.removePath(Dir.filePath("installation/" + Removed));
    }

    // A directory that cannot be emptied is a failure naming it, not a silent partial removal.
    void removalFailureIsReported()
    {
        QTemporaryDir Root;
        const QDir Dir(Root.path());
        QVERIFY(Dir.mkpath("locked/sub"));
        writeBytes(Dir.filePath("locked/sub/file.txt"), "x");
#ifdef Q_OS_WIN
        // Folder permissions do not guard their entries here; a file open without delete sharing
        // does.
        QFile Held(Dir.filePath("locked/sub/file.txt"));
        QVERIFY(Held.open(QIODevice::ReadOnly));
#else
        // With write permission taken from sub, the file inside cannot be unlinked, so emptying
        // the tree must fail.
        QFile::setPermissions(Dir.filePath("locked/sub"), QFile::ReadOwner | QFile::ExeOwner);
#endif
        shared::TFileSystemHelper Helper;
        bool Thrown = false;
        try
        {
            Helper.removePath(Dir.filePath("locked"));
        }
        catch (const std::runtime_error& Error)
        {
            // Counts as thrown only when the message names the file that could not be removed;
            // other exception types are not caught.
            Thrown = QString::fromLocal8Bit(Error.what()).contains("file.txt");
        }
#ifdef Q_OS_WIN
        Held.close();
#else
        // Permissions are restored before any check, because a failing QVERIFY or QSKIP returns at
        // once and QTemporaryDir could not clean up a locked tree.
        QFile::setPermissions(Dir.filePath("locked/sub"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Root ignores directory permissions, so on Unix with euid 0 no throw is expected and the
        // check is skipped.
        if (!Thrown && ::geteuid() == 0)
            QSKIP("root may delete anything");
#endif
        QVERIFY(Thrown);
    }

    // The atomic write replaces a file whole, keeps its permissions, leaves no temporary file,
    // and on failure leaves the old content.
    void atomicWrite()
    {
        QTemporaryDir Root;
        const QDir Dir(Root.path());
        const QString Path = Dir.filePath("marker.json");
        shared::TFileSystemHelper Helper;
        Helper.writeFileAtomically(Path, "first");
        QCOMPARE(readBytes(Path), QByteArray("first"));
#ifdef Q_OS_WIN
        // No owner, group and other bits to carry over here.
        Helper.writeFileAtomically(Path, "second");
#else
        // The first write leaves the file readable by others. After it is narrowed to owner read
        // and write, the replacement must keep that narrower mode and not return to the default.
        QVERIFY(QFile::permissions(Path) & QFile::ReadOther);
        QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner);
        Helper.writeFileAtomically(Path, "second");
        QCOMPARE(QFile::permissions(Path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
#endif
        QCOMPARE(readBytes(Path), QByteArray("second"));
        // Listing with hidden entries included shows that no temporary file is left next to the
        // target.
        QCOMPARE(Dir.entryList(QDir::Files | QDir::Hidden), QStringList{"marker.json"});
        // A rename that fails leaves the entry in the way as it was and no temporary file.
        QVERIFY(Dir.mkpath("taken/sub"));
        // A directory at the target path makes the final rename fail: the directory and its
        // content stay, and the temporary file is gone.
        QVERIFY_EXCEPTION_THROWN(Helper.writeFileAtomically(Dir.filePath("taken"), "x"), std::runtime_error);
        QVERIFY(QFileInfo(Dir.filePath("taken/sub")).isDir());
        QCOMPARE(Dir.entryList(QDir::Files | QDir::Hidden), QStringList{"marker.json"});
        QVERIFY_EXCEPTION_THROWN(Helper.writeFileAtomically(Dir.filePath("missing/marker.json"), "x"),
                                 std::runtime_error);
        // syncFile throws for a missing file and leaves an existing file's content unchanged.
        QVERIFY_EXCEPTION_THROWN(Helper.syncFile(Dir.filePath("missing.bin")), std::runtime_error);
        Helper.syncFile(Path);
        QCOMPARE(readBytes(Path), QByteArray("second"));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemHelper)
#include "tst_filesystemhelper.moc"
