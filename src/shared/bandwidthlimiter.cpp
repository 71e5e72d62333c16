#include "shared/bandwidthlimiter.h"

#include <algorithm>

namespace shared
{

namespace
{

constexpr qint64 NsPerSecond = 1000000000;
// The smallest bucket still lets a read of a network packet or two through at a low cap.
constexpr qint64 MinimumBurst = 16 * 1024;

} // namespace

void TBandwidthLimiter::setBytesPerSecond(qint64 BytesPerSecond)
{
    m_BytesPerSecond = std::max<qint64>(0, BytesPerSecond);
    m_Tokens = 0;
    m_CreditedNs = 0;
    m_Clock.start();
}

void TBandwidthLimiter::refill()
{
    const qint64 Burst = std::max(MinimumBurst, m_BytesPerSecond / 2);
    const qint64 Now = m_Clock.nsecsElapsed();
    const qint64 Elapsed = Now - m_CreditedNs;
    // Whole bytes only; the remainder of the interval stays on the clock for the next refill.
    const qint64 Bytes = qint64(double(Elapsed) * double(m_BytesPerSecond) / double(NsPerSecond));
    if (Bytes <= 0)
        return;
    m_CreditedNs += qint64(double(Bytes) * double(NsPerSecond) / double(m_BytesPerSecond));
    m_Tokens = std::min(Burst, m_Tokens + Bytes);
    if (m_Tokens == Burst)
        m_CreditedNs = Now;
}

qint64 TBandwidthLimiter::take(qint64 Wanted)
{
    if (!isActive())
        return Wanted;
    refill();
    const qint64 Granted = std::clamp<qint64>(m_Tokens, 0, std::max<qint64>(0, Wanted));
    m_Tokens -= Granted;
    return Granted;
}

void TBandwidthLimiter::charge(qint64 Bytes)
{
    if (!isActive() || Bytes <= 0)
        return;
    refill();
    m_Tokens -= Bytes;
}

} // namespace shared
