#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <vector>

namespace orvik::launcher
{

// Runs a number of identical workers on Qt's global thread pool and collects their results in
// worker order. The scan and the verification each spread their files over such a group.
class TWorkerGroup
{
public:
    // Starts Count workers, waits for all of them and returns their results in start order. When
    // workers throw, every worker is still waited for and the first exception (in worker order)
    // is rethrown as it was: QtConcurrent itself would turn it into a QUnhandledException without
    // its text.
    template <typename TResult>
    static std::vector<TResult> run(int Count, const std::function<TResult()>& Worker)
    {
        struct TOutcome
        {
            TResult m_Result{};
            std::exception_ptr m_pException;
        };
        std::vector<QFuture<TOutcome>> Futures;
        Futures.reserve(std::size_t(Count));
        for (int i = 0; i < Count; ++i)
            Futures.push_back(QtConcurrent::run(QThreadPool::globalInstance(),
                                                [Worker]
                                                {
                                                    TOutcome Outcome;
                                                    try
                                                    {
                                                        Outcome.m_Result = Worker();
                                                    }
                                                    catch (...)
                                                    {
                                                        Outcome.m_pException = std::current_exception();
                                                    }
                                                    return Outcome;
                                                }));
        // The caller usually is a pool thread itself, and the pool has as many threads as cores.
        // Waiting for a worker that has not started yet runs it on the waiting thread, so waiting
        // for the last one first puts this thread to work instead of blocking it while the first
        // worker alone takes every file.
        for (auto it = Futures.rbegin(); it != Futures.rend(); ++it)
            it->waitForFinished();

        std::vector<TResult> Results;
        Results.reserve(Futures.size());
        std::exception_ptr pFirstException;
        for (QFuture<TOutcome>& Future : Futures)
        {
            TOutcome Outcome = Future.result();
            if (Outcome.m_pException && !pFirstException)
                pFirstException = Outcome.m_pException;
            Results.push_back(std::move(Outcome.m_Result));
        }
        if (pFirstException)
            std::rethrow_exception(pFirstException);
        return Results;
    }
};

} // namespace orvik::launcher
