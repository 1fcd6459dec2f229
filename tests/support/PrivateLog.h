// The diagnostic log of a test program whose main is PrivateLogMain.cpp: one private log
// file for the whole process, so that log-line assertions hold however the tests are run
// (one process per test under ctest, or all in one when the program is run by hand). The log
// fixes its folder at its first use, so the folder must be set before any test writes.
#pragma once

#include <string>

namespace spulwerk::test {

// What the log received since the running test started (flushed first).
std::string logOfThisTest();

} // namespace spulwerk::test
