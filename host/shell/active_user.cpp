#include "host/shell/active_user.h"

namespace qv {

Result<std::string> require_active_user(UserContext& user) {
    auto guard = TRY(user.active_user_id.lock());
    if (!*guard)
        return Error{"No active user. Please log in first."};
    return **guard;
}

}  // namespace qv
