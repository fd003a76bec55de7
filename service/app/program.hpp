#pragma once

namespace kt450::service {

// The service's entry point: `kt450-service [port] [folder]`. Returns the
// process's exit code, 0 once the host has stopped on SIGINT or SIGTERM.
int RunProgram(int argc, char** argv);

}  // namespace kt450::service
