#pragma once

#include <string>
#include <vector>

#include "core/model/config.h"

// Operator accounts as the configuration stores them (`users`): the roles and who holds them.
namespace korvessa::accounts {

inline const std::string ADMIN = "admin";

// The records of `users` whose "role" is ADMIN.
std::vector<config::Json> admins(const config::Json& users);

}  // namespace korvessa::accounts
