#include "cmd/ferrow/not_dumpable.hpp"

#include <sys/prctl.h>

namespace ferrow {

void MarkNotDumpable() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace ferrow
