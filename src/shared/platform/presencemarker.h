#pragma once

#include <memory>
#include <string>

namespace shared::platform
{

// A named marker through which a process announces that it runs. Other processes of the same
// user can test for it by name; it vanishes with its owner, also when the owner is killed.
class TPresenceMarker
{
public:
    // Creates the marker unless one of that name is already present; a present marker stays
    // with its owner and this object does not own it (isOwned() is false). Raises
    // TPlatformError "Error from CreateFileMapping: <n>" when the system refuses the creation,
    // std::invalid_argument for an empty name.
    explicit TPresenceMarker(const std::string& Name);
    ~TPresenceMarker();
    TPresenceMarker(const TPresenceMarker&) = delete;
    TPresenceMarker& operator=(const TPresenceMarker&) = delete;

    // True when this object created the marker and keeps it alive.
    bool isOwned() const noexcept;
    const std::string& name() const noexcept { return m_Name; }

    // True while any process (this one included) owns a marker of that name. Never raises:
    // a marker that cannot be looked up is not present.
    static bool isPresent(const std::string& Name) noexcept;

private:
    struct TNative;

    std::string m_Name;
    std::unique_ptr<TNative> m_pNative;
};

} // namespace shared::platform
