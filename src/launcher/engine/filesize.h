#pragma once

#include <QtGlobal>

#include <functional>

namespace orvik::launcher
{

// Byte count of every progress report: bytes processed so far and bytes in total.
using TFileSize = qint64;

// Receives progress from worker threads. The computations call it under their own lock, so the
// reports of one computation arrive one at a time and in increasing order.
using TProgressCallback = std::function<void(TFileSize Done, TFileSize Total)>;

} // namespace orvik::launcher
