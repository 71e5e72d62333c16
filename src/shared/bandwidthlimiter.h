#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace shared
{

// A token bucket for the bytes all downloads of one pool may read: it fills at the cap and holds
// half a second's worth, enough to ride out a busy event loop that reads late without losing its
// share, and little enough that a pause never turns into a long burst above the cap.
// Bytes read past the allowance (the tail of a finished reply) are owed and paid back first.
class TBandwidthLimiter
{
public:
    // 0 or less: no cap.
    void setBytesPerSecond(qint64 BytesPerSecond);
    qint64 bytesPerSecond() const { return m_BytesPerSecond; }
    bool isActive() const { return m_BytesPerSecond > 0; }
    // How many of Wanted bytes may be read now; those are taken from the bucket.
    qint64 take(qint64 Wanted);
    // Bytes that were read without asking.
    void charge(qint64 Bytes);

private:
    void refill();

    qint64 m_BytesPerSecond = 0;
    // May fall below zero by what was charged.
    qint64 m_Tokens = 0;
    QElapsedTimer m_Clock;
    // Nanoseconds of the clock already turned into tokens.
    qint64 m_CreditedNs = 0;
};

} // namespace shared
