// The host's way of starting a child and waiting for it with a limit
// (child_process.h): the one way the tests and the fuzz corpus run
// gaugebench.
#pragma once
#include "child_process.h"

namespace test {

using gb::end_program;
using gb::inheritable_file;
using gb::start_program;

}  // namespace test
