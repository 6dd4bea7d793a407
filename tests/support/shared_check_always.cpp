// Linked into the shared-check tests' launcher image only: every cached
// check is shared with the child, however small the record, so that a
// tree of a few files shows how the parent and its child split the check.
#include "payload/cache/shared_cache_check.h"

static const bool shared_always = (shared_check_min_record_bytes = 0, true);
