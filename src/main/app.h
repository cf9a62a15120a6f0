#pragma once

namespace quorl {

// One run of the program: parse, settle the API base URL, dispatch, report. Returns the exit
// status: 0 success, 1 an error reported here, 2 a usage error (101, an internal fault, exits
// from where it happens).
int run(int argc, char** argv);

}  // namespace quorl
