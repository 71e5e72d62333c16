/*
 * Keeps Qt events flowing while a test waits, checking the condition after each batch of events
 * until it holds or the deadline passes.
 */
#include "testwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

bool waitUntil(const std::function<bool()>& Condition, int TimeoutMs)
{
    const QDeadlineTimer Deadline(TimeoutMs);
    // Wakes the blocking wait below in time for the deadline.
    QTimer Wake;
    // The timer fires at least every 50 ms; a shorter timeout ticks at that timeout.
    Wake.start(qMin(TimeoutMs, 50));
    while (!Condition())
    {
        if (Deadline.hasExpired())
            return Condition();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
