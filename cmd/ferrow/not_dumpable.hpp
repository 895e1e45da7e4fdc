#pragma once

namespace ferrow {

// Marks the process as not dumpable: a crash leaves no core file that could hold the
// password, and no other process of the same user may attach to it or read its memory. The
// kernel also makes root the owner of the process's /proc files. Best effort: a kernel that
// refuses changes nothing else about the run.
void MarkNotDumpable();

}  // namespace ferrow
