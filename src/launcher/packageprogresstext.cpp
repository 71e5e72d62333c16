/*
 * Turns byte counts and the downloader's rate statistic into what a package item shows: the bar
 * position, the megabyte counter and the speed label.
 */
#include "launcher/packageprogresstext.h"

#include "launcher/engine/downloadrate.h"

#include <QtMath>

namespace orvik::launcher
{

int progressBarValue(TFileSize Done, TFileSize Total)
{
    if (Total <= 0)
        return -1;
    const float Fraction = float(Done) / float(Total);
    // Example: Done 1 of Total 3 gives 0.3333 × 10000 = 3333.33, which rounds to 3333.
    return qRound(Fraction * float(ProgressBarMaximum));
}

QString megabyteCounterText(TFileSize Done, TFileSize Total)
{
    return QStringLiteral("%1/%2 MB")
        .arg(double(Done) / 1000000.0, 0, 'f', 1)
        .arg(double(Total) / 1000000.0, 0, 'f', 1);
}

quint64 downloadSpeed(const TDownloadRate& Rate)
{
    if (Rate.sampleCount() == 0 || !(Rate.mean() > 0.0))
        return 0;
    // The mean is truncated before it is scaled, so a mean of 12.9 bytes per 100 ms reports 120
    // bytes per second, not 129.
    return quint64(Rate.mean()) * 10;
}

QString downloadSpeedText(quint64 BytesPerSecond)
{
    const double Speed = double(BytesPerSecond);
    if (BytesPerSecond > 1073741824ULL)
        return QStringLiteral("%1 GB/s").arg(Speed / 1000000000.0, 0, 'f', 1);
    if (BytesPerSecond > 1048576ULL)
        return QStringLiteral("%1 MB/s").arg(Speed / 1000000.0, 0, 'f', 1);
    if (BytesPerSecond > 1024ULL)
        return QStringLiteral("%1 KB/s").arg(Speed / 1000.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(BytesPerSecond);
}

} // namespace orvik::launcher
