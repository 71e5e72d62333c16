/*
 * Keeps a running mean, minimum and maximum of byte counts, updated one sample at a time. Once the
 * count passes MaxSampleCount, all three fold into the truncated mean.
 */
#include "launcher/engine/downloadrate.h"

#include <algorithm>

namespace orvik::launcher
{

void TDownloadRate::addSample(quint64 Sample)
{
    if (m_SampleCount == 0)
    {
        m_Mean = double(Sample);
        m_Minimum = Sample;
        m_Maximum = Sample;
    }
    else
    {
        // Incremental mean: with 3 samples of mean 10 and a new sample of 14, the mean becomes (30
        // + 14) / 4 = 11.
        m_Mean = (double(m_SampleCount) * m_Mean + double(Sample)) / double(m_SampleCount + 1);
        m_Minimum = std::min(m_Minimum, Sample);
        m_Maximum = std::max(m_Maximum, Sample);
    }
    ++m_SampleCount;

    // On the 31st sample the statistic restarts as one sample. For example, a mean of 11.7 becomes
    // 11, with a minimum and maximum of 11.
    if (m_SampleCount > MaxSampleCount)
    {
        const quint64 Truncated = quint64(m_Mean);
        m_Mean = double(Truncated);
        m_Minimum = Truncated;
        m_Maximum = Truncated;
        m_SampleCount = 1;
    }
}

} // namespace orvik::launcher
