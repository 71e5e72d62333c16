/*
 * Tests the JSON pull reader against QJsonDocument. A table of documents must be accepted or
 * refused by both alike, and a few documents only QJsonDocument lets through. Strings and numbers
 * read back must equal QJsonDocument's values. Further cases walk an object key by key, check
 * exact unsigned integers, and check that calls in the wrong order, or malformed input, leave an
 * error that names a byte offset. The reader is always driven the same way: enter a container,
 * step with nextElement or nextMember, read or skip each value, then call finish.
 */
#include "launcher/engine/jsonpullreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orvik::launcher;

namespace
{

// Like QJsonDocument, this accepts only an object or an array at the top, so "1", "\"x\"" and
// "null" are refused before anything is read. skipValue consumes the whole tree, and finish must
// then succeed, which is what refuses trailing content such as "{}{}" or "[] x".
bool acceptedByPullReader(const QByteArray& Document)
{
    TJsonPullReader Reader(Document);
    const TJsonPullReader::EValueType Type = Reader.peekType();
    if (Type != TJsonPullReader::EValueType::Object && Type != TJsonPullReader::EValueType::Array)
        return false;
    return Reader.skipValue() && Reader.finish();
}

} // namespace

// The package reader reads its documents with this reader instead of QJsonDocument; both must
// agree on what a JSON document is, and on what its strings and numbers say.
class TestPackageJsonPullReader : public QObject
{
    Q_OBJECT

private slots:
    // The rows before the marker are accepted by both: a leading byte order mark, huge integers,
    // duplicate keys, lone surrogate escapes, raw control characters and multi-byte UTF-8. The
    // rows after it are refused by both: truncated or misplaced punctuation, leading zeros,
    // numbers beyond double range, broken escapes, invalid raw bytes and trailing content.
    void acceptsWhatQJsonDocumentAccepts_data()
    {
        QTest::addColumn<QByteArray>("document");
        const QList<QByteArray> Documents = {
            "{}", "[]", " \t\r\n{ } ", "\xEF\xBB\xBF[]",
            "[1,-2,0.5,-0,1e5,1E+5,2e-3,123456789012345678901234567890]",
            "{\"a\":{\"b\":[true,false,null,\"\"]}}", "{\"a\":1,\"a\":2}", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
            "[\"\\u00e9\\ud83d\\ude00\\ud800\"]", "[\"\x01\x1f\"]",
            "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
            // Refused by both.
            "", " ", "1", "\"x\"", "null", "{", "[", "}", "]", "{\"a\"}", "{\"a\":}", "{\"a\" 1}", "{a:1}",
            "{\"a\":1,}", "[1,]", "[,1]", "[1 2]", "[01]", "[-]", "[1e]", "[+1]", "[1e400]", "[-1e400]",
            "[tru]", "[nul]", "[True]", "[\"\\u12\"]", "[\"\\ug000\"]", "[\"abc]", "[\"\xFF\"]",
            "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xE2\x82\"]", "{}{}",
            "[] x", "[\"a\"\"b\"]", "{\"a\":1 \"b\":2}", "[1]]", "{\"a\":[}]"};
        // Row names are the hex of the document, cut to 60 characters, since documents can be
        // binary or empty and must still give a printable name.
        for (const QByteArray& Document : Documents)
            QTest::newRow(Document.toHex().left(60).constData()) << Document;
    }
    void acceptsWhatQJsonDocumentAccepts()
    {
        QFETCH(QByteArray, document);
        QJsonParseError Error;
        QJsonDocument::fromJson(document, &Error);
        // Only acceptance is compared, not the error kind or offset, but it must agree in both
        // directions on every row.
        QCOMPARE(acceptedByPullReader(document), Error.error == QJsonParseError::NoError);
    }

    // QJsonDocument lets these through; documents written by a JSON library never contain them.
    void isStricterThanQJsonDocumentHere()
    {
        // A trailing or leading decimal point and an unknown escape: QJsonDocument parses each of
        // these, while the pull reader refuses it.
        for (const QByteArray& Document : {QByteArray("[1.]"), QByteArray("[.5]"), QByteArray("[\"\\x\"]")})
        {
            QVERIFY(!QJsonDocument::fromJson(Document).isNull());
            QVERIFY(!acceptedByPullReader(Document));
        }
    }

    void readsStringsAndNumbersLikeQJsonDocument()
    {
        // Five strings, then eight numbers. Expected values come from QJsonDocument parsing the
        // same bytes, so agreement is what is checked, not fixed literals. 9007199254740992 is
        // 2^53, and the last two numbers are 2^64 - 1 and 2^64.
        const QByteArray Document =
            "[\"plain\",\"caf\\u00e9 \\ud83d\\ude00\",\"\\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t\","
            "\"lone \\udc00 \\ud800x\",\"\xE2\x82\xAC raw\",0,-0,42,9007199254740992,1.25,-3e2,"
            "18446744073709551615,18446744073709551616]";
        const QJsonArray Expected = QJsonDocument::fromJson(Document).array();
        // Thirteen values confirm that QJsonDocument kept every element, so index 3 below is the
        // lone-surrogate string.
        QCOMPARE(Expected.size(), 13);
        TJsonPullReader Reader(Document);
        QVERIFY(Reader.enterArray());
        for (int i = 0; i < Expected.size(); ++i)
        {
            QVERIFY(Reader.nextElement());
            if (Expected[i].isString())
            {
                QString Value;
                QVERIFY(Reader.readString(Value));
                // A lone surrogate cannot travel as UTF-8; it becomes the replacement character.
                if (i != 3)
                    QCOMPARE(Value, Expected[i].toString());
                else
                    QCOMPARE(Value, QString::fromUtf8("lone \xEF\xBF\xBD \xEF\xBF\xBDx"));
            }
            else
            {
                TJsonNumber Number;
                QVERIFY(Reader.readNumber(Number));
                // Compared as doubles only: both integers near 2^64 round to the same double here,
                // which is why readsExactIntegers checks the integer fields separately.
                QCOMPARE(Number.m_Value, Expected[i].toDouble());
            }
        }
        QVERIFY(!Reader.nextElement());
        QVERIFY(Reader.finish());
    }

    void readsExactIntegers()
    {
        // m_IsUnsignedInteger holds only for a non-negative integer literal that fits 64 bits.
        // 2^64 overflows, -1 is negative and 7.0 has a fraction, so those three report false with
        // m_UnsignedValue 0. 9007199254740993 is 2^53 + 1, which no double holds, so its exact
        // value shows the integer is taken from the text.
        TJsonPullReader Reader("[18446744073709551615,18446744073709551616,-1,7.0,9007199254740993]");
        QVERIFY(Reader.enterArray());
        const QList<QPair<bool, quint64>> Expected = {
            {true, 18446744073709551615ull}, {false, 0}, {false, 0}, {false, 0}, {true, 9007199254740993ull}};
        for (const auto& Item : Expected)
        {
            QVERIFY(Reader.nextElement());
            TJsonNumber Number;
            QVERIFY(Reader.readNumber(Number));
            QCOMPARE(Number.m_IsUnsignedInteger, Item.first);
            QCOMPARE(Number.m_UnsignedValue, Item.second);
        }
    }

    void walksObjects()
    {
        TJsonPullReader Reader(R"({"a":1,"b\u0063":{"x":[1,{"y":2}]},"d":"e"})");
        QVERIFY(Reader.enterObject());
        QStringList Keys;
        std::string_view Key;
        while (Reader.nextMember(Key))
        {
            Keys << QString::fromUtf8(Key.data(), int(Key.size()));
            // Each member's value is consumed before the next nextMember call.
            QVERIFY(Reader.skipValue());
        }
        QCOMPARE(Keys, (QStringList{"a", "bc", "d"}));
        QVERIFY(Reader.finish());
    }

    // A wrong call sequence is an error, not undefined behaviour.
    void misuseIsAnError()
    {
        TJsonPullReader Reader("[1]");
        std::string_view Key;
        // nextMember on an array is a misuse. It fails, and the reader stays in error, so even the
        // fitting enterArray afterwards fails.
        QVERIFY(!Reader.nextMember(Key));
        QVERIFY(Reader.hasError());
        QVERIFY(!Reader.enterArray());
        QVERIFY(!Reader.errorText().isEmpty());

        TJsonPullReader Twice("{\"a\":[1]}");
        QString Text;
        QVERIFY(Twice.enterObject());
        QVERIFY(Twice.nextMember(Key));
        // The member's value is an array, so readString is the wrong read. After that failure
        // finish fails too, although the document itself is valid.
        QVERIFY(!Twice.readString(Text));
        QVERIFY(!Twice.finish());
    }

    void errorsNameTheOffset()
    {
        TJsonPullReader Reader("{\"a\":[1,2,}");
        QVERIFY(!Reader.skipValue());
        // Counting from 0, byte 10 is the '}' standing where a third element should be. skipValue
        // descends from the top object and stops at that first bad value.
        QCOMPARE(Reader.errorText(), QStringLiteral("illegal value at offset 10"));
    }
};

QTEST_GUILESS_MAIN(TestPackageJsonPullReader)
#include "tst_packagejsonpullreader.moc"
