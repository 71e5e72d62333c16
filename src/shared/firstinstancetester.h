#pragma once

#include <QObject>
#include <QString>

#include <memory>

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
    // The platform layer's lock on every system, so that the path the product takes on Windows
    // is the one its tests run (under Wine). A Qt shared-memory segment would also outlive a
    // killed process on Unix and lock every later launcher out.
    QString m_Key;
    std::unique_ptr<platform::TSingleInstanceLock> m_pLock;
};

} // namespace shared
