#pragma once

#include "shared/platform/presencemarker.h"

#include <memory>
#include <string>

namespace shared
{

// The name under which the running launcher announces itself to the game client.
inline constexpr char LauncherPresenceMappingName[] = "Vestra-3cee13af-1c7c-4007-a3cf-2636f25b1616";
// The name under which the running game client announces itself to the launcher.
inline constexpr char ClientPresenceMappingName[] = "Vestra-52f3fb16-0d45-45d4-978a-149b5692b074";

// A named file mapping that marks a running program: it exists as long as its creator holds
// it and vanishes with the creator, also when the creator is killed. Only its existence counts.
class TNamedFileMapping
{
public:
    // Stores the name; with Create, creates the mapping unless one of that name already exists,
    // in which case this object owns nothing (ownsMapping() is false). Raises std::runtime_error
    // "Error from CreateFileMapping: <n>" when the system refuses the creation.
    TNamedFileMapping(const char* Name, bool Create);
    ~TNamedFileMapping();
    TNamedFileMapping(const TNamedFileMapping&) = delete;
    TNamedFileMapping& operator=(const TNamedFileMapping&) = delete;

    bool ownsMapping() const noexcept { return m_pMapping && m_pMapping->isOwned(); }
    const std::string& name() const noexcept { return m_Name; }

    // True while any process holds a mapping of that name; the test keeps nothing open.
    static bool exists(const char* Name) noexcept;

private:
    std::unique_ptr<platform::TPresenceMarker> m_pMapping;
    std::string m_Name;
};

} // namespace shared
