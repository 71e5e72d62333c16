// Throughput of the content-defined chunker: the cut search alone over the bytes it examines, and
// cutting plus hashing a whole file, beside libcrypto's own SHA-256 speed from `openssl speed`.
#include "launcher/engine/contentdefinedchunker.h"
#include "launcher/engine/gearcutfinder.h"
#include "shared/sha256.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using orvik::launcher::TContentDefinedChunker;
using orvik::launcher::TGearCutFinder;

namespace
{

constexpr std::size_t MiB = 1024 * 1024;

// Measures on the steady clock, which does not jump when the system time is changed, and converts
// the difference to seconds as a double.
double secondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Fills the buffer from one 64-bit state, eight bytes per step, so the same seed always gives the
// same bytes for both loops and every round. A size that is not a multiple of eight ends with a
// short copy: 13 bytes take 8, then 5.
void fillPseudoRandom(std::vector<unsigned char>& Data, std::uint64_t State)
{
    for (std::size_t i = 0; i < Data.size(); i += 8)
    {
        std::uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        Z ^= Z >> 31;
        // The min keeps the last copy inside the buffer when fewer than eight bytes remain.
        std::memcpy(Data.data() + i, &Z, std::min<std::size_t>(8, Data.size() - i));
    }
}

// The obvious loop, one dependent step per byte, for comparison with the block loop.
struct TPlainCut
{
    // Filled from TGearCutFinder::gear, so this loop uses the same table as the block loop; with
    // other values the piece counts would differ and main would report a mismatch.
    std::uint32_t Gear[256];
    TPlainCut()
    {
        for (int Byte = 0; Byte < 256; ++Byte)
            Gear[Byte] = TGearCutFinder::gear(static_cast<unsigned char>(Byte));
    }
    // Returns the length of the piece that starts at pData. A remainder of at most MinimumSize is
    // returned whole. Otherwise scanning starts at MinimumSize and ends at the first cut or at
    // min(Available, MaximumSize).
    std::size_t operator()(const unsigned char* pData, std::size_t Available) const
    {
        if (Available <= TContentDefinedChunker::MinimumSize)
            return Available;
        const std::size_t Limit = std::min(Available, TContentDefinedChunker::MaximumSize);
        // The fingerprint starts from zero at MinimumSize, so bytes before it never influence the
        // cut; the block loop has to agree on this for the totals to match.
        std::uint32_t Fingerprint = 0;
        for (std::size_t i = TContentDefinedChunker::MinimumSize; i < Limit; ++i)
        {
            // The shift halves the old value on each byte, so a byte's contribution has shifted
            // out entirely after 32 more bytes.
            Fingerprint = (Fingerprint >> 1) + Gear[pData[i]];
            // The mask keeps the low 22 bits, so on random data a cut falls on about one byte in
            // 2^22.
            if ((Fingerprint & 0x3FFFFF) == 0)
                return i + 1;
        }
        // No cut was found: the piece is cut at MaximumSize, or it ends with the data.
        return Limit;
    }
};

struct TCutRun
{
    // Starts huge, so the first measured round always replaces Best.
    double Seconds = 1e30;
    // Counts only bytes past MinimumSize in each piece, the ones the search actually scans.
    std::size_t Examined = 0;
    std::size_t Pieces = 0;
};

// Cuts the whole buffer piece by piece; the best of several rounds counts.
template <typename TFindLength>
TCutRun timeCuts(const std::vector<unsigned char>& Data, TFindLength FindLength)
{
    TCutRun Best;
    for (int Round = 0; Round < 5; ++Round)
    {
        TCutRun Run;
        const auto Start = std::chrono::steady_clock::now();
        // Offset moves by the returned length, so FindLength must return at least one byte while
        // data remains, or this loop never ends.
        for (std::size_t Offset = 0; Offset < Data.size();)
        {
            const std::size_t Available = Data.size() - Offset;
            const std::size_t Length = FindLength(Data.data() + Offset, Available);
            // A remainder of at most MinimumSize is returned whole without being scanned; skipping
            // it here also keeps the subtraction from going below zero.
            if (Available > TContentDefinedChunker::MinimumSize)
                Run.Examined += Length - TContentDefinedChunker::MinimumSize;
            Offset += Length;
            ++Run.Pieces;
        }
        Run.Seconds = secondsSince(Start);
        // The whole run is copied, so Examined and Pieces come from the fastest round; they are
        // the same in every round because the data does not change.
        if (Run.Seconds < Best.Seconds)
            Best = Run;
    }
    return Best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    // One chunker serves all four parts through its const methods.
    const TContentDefinedChunker Chunker;

    // 1. The cut search alone, in memory.
    std::vector<unsigned char> Data(512 * MiB);
    // A fixed seed makes every run of the benchmark cut the same bytes.
    fillPseudoRandom(Data, 42);
    const TCutRun Fast =
        timeCuts(Data, [&](const unsigned char* p, std::size_t n) { return Chunker.findPieceLength(p, n); });
    const TCutRun Plain = timeCuts(Data, TPlainCut());
    // Equal piece counts and examined totals show that both loops agree on the whole buffer; if
    // they differ, the timings are not compared.
    if (Fast.Pieces != Plain.Pieces || Fast.Examined != Plain.Examined)
    {
        std::printf("MISMATCH between the block loop and the plain loop\n");
        return 1;
    }
    std::printf("cut search, 512 MiB random data, %zu pieces, %.0f MiB examined (the first 4 MiB of a "
                "piece are skipped)\n",
                Fast.Pieces, double(Fast.Examined) / MiB);
    // The first rate is over the bytes the search scans. The second is over the whole buffer,
    // including the skipped minimum ranges.
    std::printf("  block loop : %6.2f GB/s over examined bytes   (%6.2f GB/s over all bytes)\n",
                Fast.Examined / Fast.Seconds / 1e9, Data.size() / Fast.Seconds / 1e9);
    std::printf("  plain loop : %6.2f GB/s over examined bytes   (%6.2f GB/s over all bytes)\n",
                Plain.Examined / Plain.Seconds / 1e9, Data.size() / Plain.Seconds / 1e9);

    // A constant input feeds the same gear value on every step. This gives a second case beside
    // random data; only its rate over examined bytes is printed.
    std::vector<unsigned char> Zeros(64 * MiB, 0);
    const TCutRun ZeroRun =
        timeCuts(Zeros, [&](const unsigned char* p, std::size_t n) { return Chunker.findPieceLength(p, n); });
    std::printf("  block loop on zero bytes (maximum-size pieces): %6.2f GB/s over examined bytes\n",
                ZeroRun.Examined / ZeroRun.Seconds / 1e9);

    // 2. SHA-256 alone over memory, through the launcher's wrapper.
    {
        double BestSeconds = 1e30;
        for (int Round = 0; Round < 3; ++Round)
        {
            const auto Start = std::chrono::steady_clock::now();
            const QByteArray Digest =
                shared::TSha256::hash(reinterpret_cast<const char*>(Data.data()), Data.size());
            BestSeconds = std::min(BestSeconds, secondsSince(Start));
            // A digest of the wrong length ends the benchmark with status 1 instead of printing a
            // rate.
            if (Digest.size() != shared::TSha256::DigestLength)
                return 1;
        }
        std::printf("SHA-256 alone (TSha256, 512 MiB in memory): %6.2f GB/s\n",
                    Data.size() / BestSeconds / 1e9);
    }

    // 3. Cutting and hashing a whole file (in the page cache after writing it).
    QTemporaryDir Directory;
    // QTemporaryDir deletes the directory and the file when Directory goes out of scope at the end
    // of main.
    const QString Path = Directory.filePath(QStringLiteral("bench.bin"));
    {
        // The scope closes the file, so all writes are flushed before the chunker opens it by
        // path.
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly))
            return 1;
        // Writing the buffer twice gives a 1 GiB file without a second 512 MiB buffer.
        for (int Copy = 0; Copy < 2; ++Copy)
            if (File.write(reinterpret_cast<const char*>(Data.data()), qint64(Data.size())) !=
                qint64(Data.size()))
                return 1;
    }
    const double FileBytes = 2.0 * Data.size();
    double BestRead = 1e30, BestWhole = 1e30;
    for (int Round = 0; Round < 3; ++Round)
    {
        // Each round first times reading and cutting alone, then reading, cutting and hashing, so
        // the difference between the two rates is roughly the hashing cost.
        auto Start = std::chrono::steady_clock::now();
        std::size_t Seen = 0;
        // The callback only sums piece lengths; the total must equal the file size, which shows
        // that the pieces cover the whole file.
        Chunker.splitIntoContentChunks(Path, [&](const char*, std::size_t Length) { Seen += Length; });
        BestRead = std::min(BestRead, secondsSince(Start));

        Start = std::chrono::steady_clock::now();
        std::size_t Chunks = 0;
        Chunker.hashContentChunks(Path, [&](const TContentDefinedChunker::TChunk&) { ++Chunks; });
        BestWhole = std::min(BestWhole, secondsSince(Start));
        // Any round with a wrong total or no chunks stops the benchmark with status 1.
        if (Seen != std::size_t(FileBytes) || Chunks == 0)
            return 1;
    }
    std::printf("file of 1 GiB (page cache), one core:\n");
    std::printf("  read and cut             : %6.2f GB/s\n", FileBytes / BestRead / 1e9);
    std::printf("  read, cut and SHA-256    : %6.2f GB/s   (hashContentChunks, what the scan runs)\n",
                FileBytes / BestWhole / 1e9);

    // 4. The reference: libcrypto's SHA-256 in the same run.
    std::printf("reference: openssl speed -evp sha256 -bytes 16384 -seconds 3\n");
    // Flushes so the heading is out before the wait of up to a minute for openssl.
    std::fflush(stdout);
    QProcess OpenSsl;
    // Error output is merged into the same stream, so readAll below sees it too.
    OpenSsl.setProcessChannelMode(QProcess::MergedChannels);
    OpenSsl.start(QStringLiteral("openssl"),
                  {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("sha256"),
                   QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-seconds"),
                   QStringLiteral("3")});
    // If openssl cannot run or does not finish within 60 s, only a note is printed and the exit
    // status stays 0, since it is only a reference.
    if (!OpenSsl.waitForFinished(60000))
    {
        std::printf("  openssl could not be run\n");
        return 0;
    }
    // Only the table header, the sha256 rows and the "bytes in" progress lines are kept; all other
    // output is dropped.
    for (const QByteArray& Line : OpenSsl.readAll().split('\n'))
        if (Line.startsWith("type") || Line.startsWith("sha256") || Line.startsWith("SHA256") ||
            Line.contains("bytes in"))
            std::printf("  %s\n", Line.constData());
    return 0;
}
