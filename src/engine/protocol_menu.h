#pragma once

#include "toolkit/toolkit.h"

namespace pv::engine {

class Application;

// The list's menu for what lines without a scheme are checked as: each protocol, or finding
// it out. The choice is the application's, kept until the program ends; a run takes it when
// it starts.
toolkit::ListMenu BareLineProtocolMenu(Application& app);

// The list's menu for trying a check that timed out, got no answer or lost its connection
// again: never (as a run always did), once or twice. Kept like the protocol.
toolkit::ListMenu RetriesMenu(Application& app);

// The list's menu for an import that meets a proxy the list has (same protocol, host, port
// and login): add it again (as an import always did) or skip it. Kept like the protocol.
toolkit::ListMenu ImportDuplicatesMenu(Application& app);

} // namespace pv::engine
