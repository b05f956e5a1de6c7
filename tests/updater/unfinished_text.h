// What the updater says about an unfinished update, for the tests that read it from the message
// file, standard error or the log.
#pragma once

#include <string>

namespace updater_e2e {

// The version the patch builder gives a patch by default, as a run's record names it (as the
// history writes versions).
inline constexpr const char *kPatchVersion = "7.1.8000";

// What a refusal advises, by its cause.
enum class Advice {
    kRunAgain,  // a run again can do it
    kByHand,    // no run can: the old boot media go back by hand, or support helps
    kChanged,   // a kept backup fails its check: support only
    kGroup,     // a run without -g
};

// What a run that cannot go on over an unfinished update says (extramsg, standard error and the
// log): which update (version "" when its record cannot be read), why, the backup folders that
// stand (kept "" for none) and what to do.
inline std::string UnfinishedText(const std::string &version, const std::string &why, const std::string &kept,
                                  Advice advice)
{
    const std::string marker = "/var/lib/vantupdate/update.unfinished";
    std::string text =
        (version.empty() ? std::string("The previous update") : "The update to " + version) +
        " did not finish, and this run cannot go on over it: " + why + ". " +
        (kept.empty() ? std::string("No backup of it is left. ") : "Its backups are kept in " + kept + ". ");
    switch (advice) {
    case Advice::kGroup:
        return text + "Run an update without -g: the same update finishes it, any other puts the old boot media back "
                      "first.";
    case Advice::kRunAgain:
        return text + "Do not restart the box: run an update again (the same update finishes it, any other puts the "
                      "old boot media back first), and if that is refused too, leave the box running and ask for "
                      "support.";
    case Advice::kChanged:
        return text +
               "Running an update again cannot help, nor can putting the backups back by hand while one fails "
               "its check. Do not restart the box: leave it running and ask for support, and keep the marker " +
               marker + " and the backups.";
    case Advice::kByHand: break;
    }
    if (kept.empty())
        return text + "Running an update again cannot help. Do not restart the box: leave it running and ask for "
                      "support.";
    return text +
           "Running an update again cannot help. Do not restart the box: put the old boot media back by hand "
           "from the backups the marker " +
           marker +
           " names (the patch directory's documentation, 'Putting the old boot media back by hand'), or leave the "
           "box running and ask for support.";
}

// The one line a run writes (standard error: "updater: " and the line; the log: the line) when it
// finished the update to version a power loss had cut.
inline std::string FinishedLine(const std::string &version)
{
    return "the update to " + version + " did not finish before a power loss: finished it";
}

// ... when it put the old boot media back from that update's backups before another patch.
inline std::string PutBackFirstLine(const std::string &version)
{
    return "the update to " + version +
           " did not finish before a power loss: put the old boot media back from its backups before this update";
}

// ... when it could not finish that update and put the old boot media back.
inline std::string NotFinishedLine(const std::string &version)
{
    return "the update to " + version +
           " did not finish before a power loss: could not finish it, put the old boot media back from its backups";
}

// ... when it failed after its own first change and put the old boot media back.
inline std::string RolledBackLine(const std::string &version)
{
    return "the update to " + version + " failed: put the old boot media back from its backups";
}

}  // namespace updater_e2e
