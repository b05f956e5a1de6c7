// What the updater says when a run cannot go on over an unfinished update, for the tests that
// read it from the message file or standard error.
#pragma once

#include <string>

namespace updater_e2e {

// The version the patch builder gives a patch by default, as a run's record names it.
inline constexpr const char *kPatchVersion = "7.1-8000";

// What a run that cannot go on over an unfinished update says (extramsg and standard error):
// which update (version "" when its record cannot be read), why, the backup folders that stand
// (kept "" for none) and what to do (group: the run was a group update).
inline std::string UnfinishedText(const std::string &version, const std::string &why, const std::string &kept,
                                  bool group = false)
{
    return (version.empty() ? std::string("The previous update") : "The update to " + version) +
           " did not finish, and this run cannot go on over it: " + why + ". " +
           (kept.empty() ? std::string("No backup of it is left.") : "Its backups are kept in " + kept + ".") +
           (group ? " Run an update without -g: the same update finishes it, any other puts the old boot media back "
                    "first."
                  : " Do not restart the box: run the same update again to finish it, and if that is refused too, "
                    "leave the box running and ask for support.");
}

}  // namespace updater_e2e
