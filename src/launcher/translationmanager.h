#pragma once

#include <QString>
#include <QTranslator>

#include <memory>

namespace orvik::launcher
{

// Owns the one installed translator; destroying the manager uninstalls and deletes it.
class TTranslationManager
{
public:
    TTranslationManager() = default;
    ~TTranslationManager();
    TTranslationManager(const TTranslationManager&) = delete;
    TTranslationManager& operator=(const TTranslationManager&) = delete;

    // Replaces any translator held so far; returns whether the new one loaded and was installed.
    bool load(const QString& FileName, const QString& Directory);

private:
    void release();

    std::unique_ptr<QTranslator> m_pTranslator;
};

} // namespace orvik::launcher
