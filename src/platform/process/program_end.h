// The program's end as child processes and slow waits see it: once it has
// begun (the session ends, the user chose Exit), every child process that
// run_process waits for is ended with its group, none starts any more, and
// a wait that watches program_end_fd() wakes. It never ends again.
#pragma once

namespace tvlx::platform {

// Idempotent; safe from any thread.
void begin_program_end();
bool program_ending();
// Readable (POLLIN) once the end has begun, for poll() beside other waits.
int program_end_fd();

}  // namespace tvlx::platform
