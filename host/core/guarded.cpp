/*
 * Supplies the one shared text that reports a poisoned lock.
 */
#include "host/core/guarded.h"

namespace qv {

const std::string& lock_error_text() {
    static const std::string text = "poisoned lock: another task failed inside";
    return text;
}

}  // namespace qv
