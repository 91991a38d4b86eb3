// The program's entry: start-up, serving and the orderly end.
#pragma once

namespace vnl {

// Runs the whole program and returns the process exit code.
int runApp();

}  // namespace vnl
