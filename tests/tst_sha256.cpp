/*
 * Checks the project's SHA-256 class against two known digests, and against QCryptographicHash
 * over a large buffer fed in pieces of changing length. Feeding it twice also shows that result()
 * leaves the object ready for a new message.
 */
#include "shared/sha256.h"

#include <QCryptographicHash>
#include <QtTest>

class TestSha256 : public QObject
{
    Q_OBJECT
private slots:
    void matchesKnownDigests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray(
                                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray(
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    void matchesKnownDigests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, hex);
        QCOMPARE(shared::TSha256::hash(input).toHex(), hex);
    }

    // Incremental feeding in uneven pieces must give the one-shot digest, and the object must be
    // reusable after result().
    void incrementalEqualsOneShot()
    {
        // A buffer of 1 MiB spans many 64-byte blocks, so pieces land on and across block
        // boundaries.
        QByteArray Data(1 << 20, '\0');
        for (int i = 0; i < Data.size(); ++i)
            Data[i] = char((i * 2654435761u) >> 24);
        shared::TSha256 Hash;
        for (int Round = 0; Round < 2; ++Round)
        {
            int Offset = 0;
            // The step sequence 1, 4, 13, 40, ... grows and then wraps below 70001, giving pieces
            // from one byte up to tens of kilobytes.
            for (int Step = 1; Offset < Data.size(); Step = (Step * 3 + 1) % 70001)
            {
                const int Length = qMin(Step % 70001, Data.size() - Offset);
                Hash.addData(Data.constData() + Offset, std::size_t(Length));
                Offset += Length;
            }
            // Both rounds compare against the same reference, so the second round fails if
            // result() left state from the first.
            QCOMPARE(Hash.result(), QCryptographicHash::hash(Data, QCryptographicHash::Sha256));
        }
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
