// Must not build: the files subsystem sits below the Workfolder features, so their headers are
// out of its reach. The layers test builds this and expects the include to fail.
#include "files/path_guard.hpp"
#include "workfolders/workfolders.hpp"
