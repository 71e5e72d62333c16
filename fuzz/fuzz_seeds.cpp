// Writes the starting corpora into <dir>/packedblob, <dir>/packedblob_roundtrip, <dir>/resolvepath,
// <dir>/packagedocument.
#include "shared/packedblob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace
{

void write(const QString& Directory, int Index, const QByteArray& Data)
{
    // The name pads the index to three digits, so Index 7 becomes "seed-007"; a file that cannot
    // be opened is skipped without a message.
    QFile File(QStringLiteral("%1/seed-%2").arg(Directory).arg(Index, 3, 10, QLatin1Char('0')));
    if (File.open(QIODevice::WriteOnly))
        File.write(Data);
}

} // namespace

int main(int Argc, char** ppArgv)
{
    // Exactly one argument, the corpus root, is taken; any other count prints the usage and exits
    // with 2.
    if (Argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
        return 2;
    }
    const QString Root = QString::fromLocal8Bit(ppArgv[1]);
    // mkpath also creates the root and any missing parents, so the writes below have their
    // directories.
    for (const char* pName : {"packedblob", "packedblob_roundtrip", "resolvepath", "packagedocument"})
        QDir(Root).mkpath(QLatin1String(pName));

    // Twenty-nine bytes repeated forty times give 1160 bytes of highly repetitive text.
    const QByteArray Text = QByteArray("vestra online launcher chunk ").repeated(40);
    QByteArray Binary;
    // Each step appends two bytes, so Binary holds 3000; for i = 20 they are 740 % 251 = 238 and
    // 20 >> 4 = 1.
    for (int i = 0; i < 1500; ++i)
        Binary.append(char(i * 37 % 251)).append(char(i >> 4));
    int Index = 0;
    const QString Blobs = Root + QStringLiteral("/packedblob");
    // Six codecs over three inputs give seeds 0 to 17, packed at the encoder's default level.
    for (auto Codec :
         {shared::EPackedBlobCodec::Stored, shared::EPackedBlobCodec::Deflate, shared::EPackedBlobCodec::Lzip,
          shared::EPackedBlobCodec::Lzma, shared::EPackedBlobCodec::LzmaAlt, shared::EPackedBlobCodec::Zpaq})
        for (const QByteArray& Data : {QByteArray("abc"), Text, Binary})
            write(Blobs, Index++, shared::encodePackedBlob(Codec, Data));
    // These hand-written byte sequences continue the numbering at 18 and go in as they are,
    // without passing through the encoder.
    for (const char* pHex : {"0000700003036162 63", "7017030361626300", "70060d0d00000000000000000000000000",
                             "700e0d0d00000000000000000000000000", "70150d0d00000000000000000000000000",
                             "7000ffffffffffffffffff01", "70058080808080800103"})
        write(Blobs, Index++, QByteArray::fromHex(pHex));

    // Each corpus directory numbers its seeds again from seed-000.
    Index = 0;
    // The roundtrip fuzzer takes the first byte as codec = byte % 6 and level = (byte / 6) % 10,
    // or % 4 for ZPAQ, so 0x2c = 44 selects codec 2 at level 7. The explicit length 4 keeps the
    // leading NUL that would otherwise end the literal.
    for (const QByteArray& Data : {QByteArray("\x00"
                                              "abc",
                                              4),
                                   QByteArray("\x01") + Text, QByteArray("\x02") + Binary,
                                   QByteArray("\x03") + Text, QByteArray("\x2c") + Binary})
        write(Root + QStringLiteral("/packedblob_roundtrip"), Index++, Data);

    Index = 0;
    // Inputs with a newline supply their own directory before it; the others are resolved against
    // the fuzzer's default directory.
    for (const char* pPath :
         {"file.txt", "../../x.dll", "../outside/", "a/../../b", "", ".", "..", "/etc/passwd", "a//b",
          "..\\..\\x", "games/client\n../client2/x", "\n../../x", "a/b\n./../c/.."})
        write(Root + QStringLiteral("/resolvepath"), Index++, QByteArray(pPath));

    // The JSON documents the pull reader is compared with QJsonDocument on, then package documents
    // the launcher accepts: whole files and chunked files, with an asset document after a NUL.
    Index = 0;
    const QString Documents = Root + QStringLiteral("/packagedocument");
    // Both well-formed and malformed JSON appear here: a trailing comma, a leading zero, an
    // exponent out of range, two documents in a row and mismatched brackets.
    for (const char* pJson :
         {"{}", "[]", " \t\r\n{ } ", "\xEF\xBB\xBF[]", "[1,-2,0.5,-0,1e5,1E+5,2e-3,123456789012345678901234567890]",
          "{\"a\":{\"b\":[true,false,null,\"\"]}}", "{\"a\":1,\"a\":2}", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
          "[\"\\u00e9\\ud83d\\ude00\\ud800\"]", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", "{\"a\":1,}",
          "[01]", "[1e400]", "[\"\xED\xA0\x80\"]", "{}{}", "{\"a\":[}]"})
        write(Documents, Index++, QByteArray(pJson));
    // Each hash is the 64 hex characters of a SHA-256.
    const auto Hash = [](const QByteArray& Text)
    { return QCryptographicHash::hash(Text, QCryptographicHash::Sha256).toHex(); };
    // The second chunk gives its packed size as a string and has no packed hash, so one document
    // covers both forms.
    const QByteArray Chunks = "\"chunks\":[{\"url\":\"chunks/c0.lzma\",\"packedsize\":50,\"packedhash\":\"" +
                              Hash("p0") + "\",\"unpackedsize\":100,\"unpackedhash\":\"" + Hash("c0") +
                              "\"},{\"url\":\"chunks/c1.lzma\",\"packedsize\":\"25\",\"unpackedsize\":50," +
                              "\"unpackedhash\":\"" + Hash("c1") + "\"}]";
    const QByteArray WholeFile = "{\"localfile\":\"bin/client.exe\",\"url\":\"files/client.exe.lzma\","
                                 "\"packedsize\":7,\"unpackedsize\":20,\"unpackedhash\":\"" +
                                 Hash("file") + "\",\"executable\":true,\"patches\":[]}";
    // Chunks [1,0] add 50 + 100 = 150, which equals the declared unpackedsize, as the fuzzer
    // requires of chunked files.
    const QByteArray ChunkedFile = "{\"localfile\":\"data/map.dat\",\"unpackedsize\":150,\"unpackedhash\":\"" +
                                   Hash("map") + "\",\"chunks\":[1,0]}";
    const QByteArray Package = "{\"version\":\"7\",\"executable\":\"bin/client.exe\",\"generation\":\"second\","
                               "\"variant\":\"regular\",\"parameters\":[\"-x\"]," +
                               Chunks + ",\"files\":[" + WholeFile + "," + ChunkedFile + "]}";
    const QByteArray Asset = "{\"version\":3,\"files\":[{\"localfile\":\"movies/intro.bik\",\"unpackedsize\":50,"
                             "\"unpackedhash\":\"" +
                             Hash("c1") + "\",\"chunks\":[1]}]}";
    write(Documents, Index++, Package);
    write(Documents, Index++, Package + '\0' + Asset);
    // This package carries only the whole file but is still followed by the asset document, which
    // names chunk 1.
    write(Documents, Index++, "{\"files\":[" + WholeFile + "]}" + '\0' + Asset);
    return 0;
}
