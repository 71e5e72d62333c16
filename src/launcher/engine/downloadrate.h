#pragma once

#include <QtGlobal>

namespace orvik::launcher
{

// The package downloader's running statistic of bytes received per 100 ms progress tick. The user
// interface shows ten times the mean as bytes per second. After 30 samples the statistic starts
// over from its (truncated) mean, so that it follows changes of speed within a few seconds.
class TDownloadRate
{
public:
    static constexpr quint64 MaxSampleCount = 30;

    void addSample(quint64 Sample);
    // The next sample starts the statistic afresh.
    void restart() { m_SampleCount = 0; }

    quint64 sampleCount() const { return m_SampleCount; }
    quint64 minimum() const { return m_Minimum; }
    quint64 maximum() const { return m_Maximum; }
    double mean() const { return m_Mean; }

private:
    quint64 m_SampleCount = 0;
    quint64 m_Minimum = 0;
    quint64 m_Maximum = 0;
    double m_Mean = 0.0;
};

} // namespace orvik::launcher
