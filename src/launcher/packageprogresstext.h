#pragma once

#include "launcher/engine/filesize.h"

#include <QString>

namespace orvik::launcher
{

class TDownloadRate;

// How a package item shows the progress of a run.

// The progress bar runs from 0 to this value.
constexpr int ProgressBarMaximum = 10000;

// Done / Total on the bar's scale, rounded half away from zero in single precision; -1 when Total
// is not positive (the bar keeps its value).
int progressBarValue(TFileSize Done, TFileSize Total);
// "%1/%2 MB" with one decimal of megabytes (10^6 bytes).
QString megabyteCounterText(TFileSize Done, TFileSize Total);
// Bytes per second from the downloader's per-100 ms statistic: ten times its truncated mean, 0
// without a sample.
quint64 downloadSpeed(const TDownloadRate& Rate);
// "1.5 MB/s": the thresholds are powers of two, the divisors powers of ten.
QString downloadSpeedText(quint64 BytesPerSecond);

} // namespace orvik::launcher
