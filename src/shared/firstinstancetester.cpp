#include "shared/firstinstancetester.h"

#include <QSharedMemory>

#include <stdexcept>
#include <string>

#ifndef Q_OS_WIN
#include "shared/platform/platformerror.h"
#include "shared/platform/singleinstancelock.h"

#include <cerrno>
#endif

namespace shared
{
namespace
{

[[noreturn]] void raiseSharedMemoryError(QSharedMemory::SharedMemoryError Error)
{
    throw std::runtime_error("QSharedMemory::SharedMemoryError(" + std::to_string(static_cast<int>(Error)) +
                             ")");
}

#ifndef Q_OS_WIN
// The system's reasons sorted into Qt's shared-memory errors, as Qt itself reports them.
QSharedMemory::SharedMemoryError sharedMemoryError(unsigned long SystemError)
{
    switch (SystemError)
    {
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
    default:
        return QSharedMemory::UnknownError;
    }
}
#endif

} // namespace

#ifdef Q_OS_WIN

FirstInstanceTester::FirstInstanceTester(QString Key, QObject* pParent)
    : QObject(pParent), m_SharedMemory(Key)
{
}

FirstInstanceTester::~FirstInstanceTester() = default;

bool FirstInstanceTester::isFirstInstance()
{
    if (m_SharedMemory.isAttached())
        return true;
    if (m_SharedMemory.create(1, QSharedMemory::ReadWrite))
        return true;
    if (m_SharedMemory.error() == QSharedMemory::AlreadyExists)
        return false;
    raiseSharedMemoryError(m_SharedMemory.error());
}

#else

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
    try
    {
        if (!m_pLock)
            m_pLock = std::make_unique<platform::TSingleInstanceLock>(m_Key.toStdString());
        return m_pLock->tryAcquire();
    }
    catch (const platform::TPlatformError& Error)
    {
        raiseSharedMemoryError(sharedMemoryError(Error.systemError()));
    }
}

#endif

} // namespace shared
