#include "commands/db.h"

namespace quorl {

// The grammar is complete and checked by the parser; the service side is still to come.
Status run_db(const cli::DbCommands& /*command*/, const std::string& /*api_url*/,
              OutputMode /*mode*/) {
  return fail("database commands not yet implemented (Phase Palisar Step b)");
}

}  // namespace quorl
