#pragma once

namespace app {

// The whole program: the command line, the one instance per session on the bus, the application
// and its event loop. Returns the process's exit status.
int runSchemora(int argc, char **argv);

} // namespace app
