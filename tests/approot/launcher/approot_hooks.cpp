// Steps run in the command's process after chroot and the switch of user,
// right before exec. Nothing yet: the simulated appliance kernel adds its
// supervisor and system-call filter here.
#include "approot.h"

namespace approot {

void BeforeExec(const Options &) {}

}  // namespace approot
