#include "commands/env.h"

namespace quorl {

// The grammar is complete and checked by the parser; the service side is still to come.
Status run_env(const cli::Commands::Env& /*command*/, const std::string& /*api_url*/,
               OutputMode /*mode*/) {
  return fail("env command not yet implemented (Phase Palisar Step b)");
}

}  // namespace quorl
