#include "commands/scope.h"

namespace quorl {

// The grammar is complete and checked by the parser; the service side is still to come.
Status run_scope(const cli::ScopeCommands& /*command*/, const std::string& /*api_url*/,
                 OutputMode /*mode*/) {
  return fail("scope commands not yet implemented (Phase Palisar Step d)");
}

}  // namespace quorl
