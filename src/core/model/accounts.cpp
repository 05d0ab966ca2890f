#include "core/model/accounts.h"

namespace korvessa::accounts {

std::vector<config::Json> admins(const config::Json& users) {
  std::vector<config::Json> out;
  if (!users.is_array()) return out;
  for (const auto& u : users)
    if (u.is_object() && u.value("role", std::string()) == ADMIN) out.push_back(u);
  return out;
}

}  // namespace korvessa::accounts
