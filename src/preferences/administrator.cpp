/*
 * Compares an account id with an environment variable; an unset or empty variable matches nobody,
 * not even an empty account id.
 */
#include "preferences/administrator.h"

#include <cstdlib>

namespace orv::preferences {

std::string administrator_account_id() {
  const char* value = std::getenv("ORVANE_ADMIN_ACCOUNT_ID");
  return value != nullptr ? std::string(value) : std::string();
}

bool is_administrator(std::string_view account_id) {
  const std::string admin = administrator_account_id();
  return !admin.empty() && account_id == admin;
}

}  // namespace orv::preferences
