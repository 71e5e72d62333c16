/*
 * Keeps at most one translator installed in the application, replacing it on each load and
 * removing it on destruction.
 */
#include "launcher/translationmanager.h"

#include <QCoreApplication>
#include <QTranslator>

namespace orvik::launcher
{

TTranslationManager::~TTranslationManager() { release(); }

void TTranslationManager::release()
{
    if (m_pTranslator)
    {
        QCoreApplication::removeTranslator(m_pTranslator.get());
        m_pTranslator.reset();
    }
}

bool TTranslationManager::load(const QString& FileName, const QString& Directory)
{
    release();
    m_pTranslator = std::make_unique<QTranslator>();
    // After a failed load, the new, empty translator stays held but is never installed.
    if (!m_pTranslator->load(FileName, Directory))
        return false;
    QCoreApplication::installTranslator(m_pTranslator.get());
    return true;
}

} // namespace orvik::launcher
