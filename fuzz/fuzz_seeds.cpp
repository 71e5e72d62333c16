// Writes the starting corpora into <dir>/packedblob, <dir>/packedblob_roundtrip, <dir>/resolvepath.
#include "shared/packedblob.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace
{

void write(const QString& Directory, int Index, const QByteArray& Data)
{
    QFile File(QStringLiteral("%1/seed-%2").arg(Directory).arg(Index, 3, 10, QLatin1Char('0')));
    if (File.open(QIODevice::WriteOnly))
        File.write(Data);
}

} // namespace

int main(int Argc, char** ppArgv)
{
    if (Argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
        return 2;
    }
    const QString Root = QString::fromLocal8Bit(ppArgv[1]);
    for (const char* pName : {"packedblob", "packedblob_roundtrip", "resolvepath"})
        QDir(Root).mkpath(QLatin1String(pName));

    const QByteArray Text = QByteArray("vestra online launcher chunk ").repeated(40);
    QByteArray Binary;
    for (int i = 0; i < 1500; ++i)
        Binary.append(char(i * 37 % 251)).append(char(i >> 4));
    int Index = 0;
    const QString Blobs = Root + QStringLiteral("/packedblob");
    for (auto Codec :
         {shared::EPackedBlobCodec::Stored, shared::EPackedBlobCodec::Deflate, shared::EPackedBlobCodec::Lzip,
          shared::EPackedBlobCodec::Lzma, shared::EPackedBlobCodec::LzmaAlt, shared::EPackedBlobCodec::Zpaq})
        for (const QByteArray& Data : {QByteArray("abc"), Text, Binary})
            write(Blobs, Index++, shared::encodePackedBlob(Codec, Data));
    for (const char* pHex : {"0000700003036162 63", "7017030361626300", "70060d0d00000000000000000000000000",
                             "700e0d0d00000000000000000000000000", "70150d0d00000000000000000000000000",
                             "7000ffffffffffffffffff01", "70058080808080800103"})
        write(Blobs, Index++, QByteArray::fromHex(pHex));

    Index = 0;
    for (const QByteArray& Data : {QByteArray("\x00"
                                              "abc",
                                              4),
                                   QByteArray("\x01") + Text, QByteArray("\x02") + Binary,
                                   QByteArray("\x03") + Text, QByteArray("\x2c") + Binary})
        write(Root + QStringLiteral("/packedblob_roundtrip"), Index++, Data);

    Index = 0;
    for (const char* pPath :
         {"file.txt", "../../x.dll", "../outside/", "a/../../b", "", ".", "..", "/etc/passwd", "a//b",
          "..\\..\\x", "games/client\n../client2/x", "\n../../x", "a/b\n./../c/.."})
        write(Root + QStringLiteral("/resolvepath"), Index++, QByteArray(pPath));
    return 0;
}
