// The administrator account, configured in the environment. Read at each use; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orv::preferences {

// ORVANE_ADMIN_ACCOUNT_ID: the configured administrator account id; empty (nobody) when unset.
std::string administrator_account_id();

// The signed-in account is the configured administrator (never when none is configured).
bool is_administrator(std::string_view account_id);

}  // namespace orv::preferences
