/*
 * Checks the hint list reader and the hint picker against fixed JSON documents and fixed clock
 * values. Each case builds hints through the helpers below, calls parseHints or pickRandomHint,
 * and compares titles, flags and dates. The expected picks show the rules: an emergency hint comes
 * before the rest, a dated hint whose window holds the time comes before undated hints, and
 * otherwise the millisecond count of the time chooses among the candidates.
 */
#include "shared/randomhints.h"

#include <QtTest>

using shared::THint;

namespace
{
// parseHints puts this style block in front of every caption, so expected rich text is built as
// Prefix plus the caption.
const QString Prefix = QStringLiteral("<style>a { color: #c0c0c0; }</style>");

// Builds a hint in the form parseHints would produce. After and Until are ISO strings, and an
// empty one gives an invalid QDateTime, meaning no bound. Emergency -1 means the key was absent, 0
// means present and false, and 1 means present and true.
THint hint(const QString& Title, const QString& After = QString(), const QString& Until = QString(),
           int Emergency = -1)
{
    THint Hint;
    Hint.m_Title = Title;
    Hint.m_RichText = Prefix + Title;
    Hint.m_DisplayAfter = QDateTime::fromString(After, Qt::ISODate);
    Hint.m_DisplayUntil = QDateTime::fromString(Until, Qt::ISODate);
    Hint.m_HasEmergency = Emergency >= 0;
    Hint.m_Emergency = Emergency == 1;
    return Hint;
}

// Documents are written with ' for " to stay readable.
QByteArray json(const char* Text)
{
    // Example: {'a': 1} becomes {"a": 1}. Every single quote is replaced, including any that would
    // sit inside a value.
    return QByteArray(Text).replace('\'', '"');
}

QDateTime at(const QString& Iso)
{
    return QDateTime::fromString(Iso, Qt::ISODate);
}
} // namespace

class TestRandomHints : public QObject
{
    Q_OBJECT

private slots:
    void parsesEveryField()
    {
        const std::vector<THint> Hints = shared::parseHints(
            json("[{'title': 'News', 'richText': 'Patch <a href=x>7</a>', 'imageUrl': 'http://h/p.png', "
                 "'category': 'cat2', 'url': 'https://example.com/n', 'displayAfter': "
                 "'2026-01-01T10:00:00Z', 'displayUntil': '2026-02-01T10:00:00+02:00', 'emergency': true}]"));
        QCOMPARE(Hints.size(), size_t(1));
        const THint& Hint = Hints[0];
        QCOMPARE(Hint.m_Title, QStringLiteral("News"));
        QCOMPARE(Hint.m_RichText, Prefix + "Patch <a href=x>7</a>");
        QCOMPARE(Hint.m_ImageUrl, QStringLiteral("http://h/p.png"));
        QCOMPARE(Hint.m_Category, QStringLiteral("cat2"));
        QCOMPARE(Hint.m_Url, QStringLiteral("https://example.com/n"));
        // QDateTime equality compares instants, so a UTC value can be checked against the parsed Z
        // time.
        QCOMPARE(Hint.m_DisplayAfter, QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
        // 10:00 at +02:00 is the same instant as 08:00 UTC, so the offset must be honoured and not
        // dropped.
        QCOMPARE(Hint.m_DisplayUntil, QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        QVERIFY(Hint.m_HasEmergency);
        QVERIFY(Hint.m_Emergency);
    }

    // Missing keys and values of the wrong type count as absent; a caption is required.
    void parsesTolerantly_data()
    {
        QTest::addColumn<QByteArray>("Document");
        QTest::addColumn<int>("Count");
        QTest::addColumn<QString>("Title");
        QTest::addColumn<bool>("HasEmergency");
        QTest::addColumn<bool>("DatesValid");
        // The caption lives in richText. A hint with only a caption is kept, with an empty title
        // and no dates.
        QTest::newRow("only caption") << (json("[{'richText': 'x'}]")) << 1 << "" << false << false;
        QTest::newRow("wrong types") << (json("[{'richText': 'x', 'title': 5, 'displayAfter': 3, "
                                              "'displayUntil': 'soon', 'emergency': 'yes'}]"))
                                     << 1 << "" << true << false;
        // The first element has an empty caption and the second has none, so both are dropped even
        // though they carry other fields.
        QTest::newRow("empty caption dropped")
            << (json("[{'richText': '', 'imageUrl': 'http://h/p.png'}, {'title': 't'}]")) << 0 << "" << false
            << false;
        QTest::newRow("caption not a string") << (json("[{'richText': 7}]")) << 0 << "" << false << false;
        // Only a top-level array is accepted. An object holding a valid hint still yields nothing.
        QTest::newRow("object document") << (json("{'richText': 'x'}")) << 0 << "" << false << false;
        QTest::newRow("element not an object") << (json("[1, 'a', null]")) << 0 << "" << false << false;
        QTest::newRow("truncated") << (json("[{'richText': 'x'")) << 0 << "" << false << false;
        QTest::newRow("empty") << QByteArray() << 0 << "" << false << false;
    }
    void parsesTolerantly()
    {
        QFETCH(QByteArray, Document);
        QFETCH(int, Count);
        const std::vector<THint> Hints = shared::parseHints(Document);
        QCOMPARE(int(Hints.size()), Count);
        // With no hints there is no Hints[0] to inspect, so the remaining columns are not used for
        // these rows.
        if (Count == 0)
            return;
        QFETCH(QString, Title);
        QFETCH(bool, HasEmergency);
        QFETCH(bool, DatesValid);
        QCOMPARE(Hints[0].m_Title, Title);
        QCOMPARE(Hints[0].m_HasEmergency, HasEmergency);
        QVERIFY(!Hints[0].m_Emergency);
        QCOMPARE(Hints[0].m_DisplayAfter.isValid() || Hints[0].m_DisplayUntil.isValid(), DatesValid);
    }

    void unparsableDocumentIsReported()
    {
        // ignoreMessage makes the test fail unless a warning matching this pattern is emitted, and
        // it keeps that warning out of the output.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Could not parse hints file at offset \\d+ :"));
        QVERIFY(shared::parseHints("[{]").empty());
    }

    void picksByTheRules_data()
    {
        QTest::addColumn<std::vector<THint>>("Hints");
        QTest::addColumn<QDateTime>("Now");
        QTest::addColumn<QString>("Picked");
        // The two times differ by one millisecond, which decides between index 0 and index 1 when
        // two hints are candidates.
        const QDateTime Even = at("2026-06-01T12:00:00.000Z");
        const QDateTime Odd = at("2026-06-01T12:00:00.001Z");
        QTest::newRow("none") << std::vector<THint>{} << Even << "";
        // The millisecond count is even, so with two undated hints the pick is index 0, "a".
        QTest::newRow("undated, even ms") << std::vector<THint>{hint("a"), hint("b")} << Even << "a";
        QTest::newRow("undated, odd ms") << std::vector<THint>{hint("a"), hint("b")} << Odd << "b";
        // Both dated hints are open at the time given, yet the expected pick is "d" and not one of
        // the undated hints.
        QTest::newRow("dated one first") << std::vector<THint>{hint("a"), hint("d", "2026-05-01T00:00:00Z"),
                                                               hint("e", "", "2026-07-01T00:00:00Z")}
                                         << Odd << "d";
        // One window has ended and the other has not yet begun, so nothing is picked even though
        // hints exist.
        QTest::newRow("window closed") << std::vector<THint>{hint("old", "", "2026-05-01T00:00:00Z"),
                                                             hint("later", "2026-07-01T00:00:00Z")}
                                       << Even << "";
        // A window that opens and closes exactly at Now still counts as open.
        QTest::newRow("window edges inclusive")
            << std::vector<THint>{hint("x", "2026-06-01T12:00:00Z", "2026-06-01T12:00:00Z")} << Even << "x";
        // "e" is picked although its window closed in 2001, so an emergency hint ignores its
        // dates.
        QTest::newRow("emergency wins whatever its dates")
            << std::vector<THint>{hint("a"), hint("e", "", "2001-01-01T00:00:00Z", 1), hint("f", "", "", 1)}
            << Even << "e";
        // A present but false emergency flag means the hint is never shown, even without dates.
        QTest::newRow("emergency false never shown")
            << std::vector<THint>{hint("n", "", "", 0)} << Even << "";
        QTest::newRow("three undated")
            << std::vector<THint>{hint("a"), hint("b"), hint("c")} << at("2026-06-01T12:00:00.002Z")
            << QString(QChar('a' + int(at("2026-06-01T12:00:00.002Z").toMSecsSinceEpoch() % 3)));
        // At -1 ms the expected index is 2 ("c"), so a negative count must wrap to a non-negative
        // index and not index out of range.
        QTest::newRow("before the epoch") << std::vector<THint>{hint("a"), hint("b"), hint("c")}
                                          << QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC) << "c";
    }
    void picksByTheRules()
    {
        QFETCH(std::vector<THint>, Hints);
        QFETCH(QDateTime, Now);
        QFETCH(QString, Picked);
        const std::optional<THint> Hint = shared::pickRandomHint(Hints, Now);
        QCOMPARE(Hint ? Hint->m_Title : QString(), Picked);
    }
};

QTEST_GUILESS_MAIN(TestRandomHints)
#include "tst_randomhints.moc"
