#include "commands/org.h"

namespace quorl {

// The grammar is complete and checked by the parser; the service side is still to come.
Status run_org(const cli::OrgCommands& /*command*/, const std::string& /*api_url*/,
               OutputMode /*mode*/) {
  return fail("org commands not yet implemented (Phase Palisar Step e)");
}

}  // namespace quorl
