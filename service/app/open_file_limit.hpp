#pragma once

namespace kt450::service {

// Raises the process's soft limit of open files to its hard limit, so that
// the service can hold more than a thousand connections.
void RaiseOpenFileLimit();

}  // namespace kt450::service
