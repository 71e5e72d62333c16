/*
 * Decides whether this process is the first launcher by taking a platform single-instance lock
 * named by the key. The lock is made on the first call and kept, so later calls ask the same lock.
 * Platform failures are sorted into QSharedMemory error codes and thrown as std::runtime_error, so
 * callers see the same messages that a Qt shared-memory check would give.
 */
#include "shared/firstinstancetester.h"

#include <QSharedMemory>

#include <stdexcept>
#include <string>

#include "shared/platform/platformerror.h"
#include "shared/platform/singleinstancelock.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#endif

namespace shared
{
namespace
{

[[noreturn]] void raiseSharedMemoryError(QSharedMemory::SharedMemoryError Error)
{
    // The message carries the enum's integer value, so callers match on the fixed text followed by
    // that number.
    throw std::runtime_error("QSharedMemory::SharedMemoryError(" + std::to_string(static_cast<int>(Error)) +
                             ")");
}

// The system's reasons sorted into Qt's shared-memory errors, as Qt itself reports them.
QSharedMemory::SharedMemoryError sharedMemoryError(unsigned long SystemError)
{
    // Any code not listed below becomes UnknownError.
    switch (SystemError)
    {
#ifdef Q_OS_WIN
    case ERROR_ACCESS_DENIED:
        return QSharedMemory::PermissionDenied;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILENAME_EXCED_RANGE:
        return QSharedMemory::KeyError;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return QSharedMemory::OutOfResources;
#else
    case EACCES:
    case EPERM:
    case EROFS:
        return QSharedMemory::PermissionDenied;
    case ENAMETOOLONG:
    case EINVAL:
        return QSharedMemory::KeyError;
    case ENOSPC:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EDQUOT:
        return QSharedMemory::OutOfResources;
#endif
    default:
        return QSharedMemory::UnknownError;
    }
}

} // namespace

FirstInstanceTester::FirstInstanceTester(QString Key, QObject* pParent)
    : QObject(pParent), m_Key(std::move(Key))
{
}

FirstInstanceTester::~FirstInstanceTester() = default;

bool FirstInstanceTester::isFirstInstance()
{
    // Qt refuses an empty key the same way.
    if (m_Key.isEmpty())
        raiseSharedMemoryError(QSharedMemory::KeyError);
    // The lock's construction is inside the try as well, so a platform failure while creating it
    // is mapped in the same way as one while acquiring it.
    try
    {
        // Created only once; a later call asks the lock that this process may already hold.
        if (!m_pLock)
            m_pLock = std::make_unique<platform::TSingleInstanceLock>(m_Key.toStdString());
        return m_pLock->tryAcquire();
    }
    catch (const platform::TPlatformError& Error)
    {
        // raiseSharedMemoryError never returns, so no value is needed after the catch; exceptions
        // other than TPlatformError pass through unchanged.
        raiseSharedMemoryError(sharedMemoryError(Error.systemError()));
    }
}

} // namespace shared
