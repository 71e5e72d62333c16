#pragma once

#include <QObject>
#include <QString>

#ifdef Q_OS_WIN
#include <QSharedMemory>
#else
#include <memory>
#endif

namespace shared
{

namespace platform
{
class TSingleInstanceLock;
}

// The key of the launcher's single-instance object.
inline constexpr char LauncherInstanceKey[] = "1b7a377a-e61e-4016-a479-7054bc72a4f8";

// Tells whether this process is the only launcher. The first tester to succeed holds its
// object until it is destroyed; the system lets go of it when the process dies in any way, so a
// crashed or killed launcher never keeps the next one from starting.
class FirstInstanceTester : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FirstInstanceTester)

public:
    explicit FirstInstanceTester(QString Key, QObject* pParent = nullptr);
    ~FirstInstanceTester() override;

    // True when this process holds the instance object (from now on, or already before),
    // false when another process holds it. Raises std::runtime_error
    // "QSharedMemory::SharedMemoryError(<n>)" for any other failure, n being the
    // QSharedMemory::SharedMemoryError value.
    bool isFirstInstance();

private:
#ifdef Q_OS_WIN
    QSharedMemory m_SharedMemory;
#else
    // On Unix a Qt shared-memory segment outlives a killed process and would lock every later
    // launcher out; the platform layer's lock is released by the kernel instead.
    QString m_Key;
    std::unique_ptr<platform::TSingleInstanceLock> m_pLock;
#endif
};

} // namespace shared
