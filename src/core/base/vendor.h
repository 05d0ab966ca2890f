#pragma once

// Seller contact texts shown in the About box; fixed when the program is built.
namespace korvessa::vendor {

inline constexpr const char* NAME = "Korvessa";
inline constexpr const char* PHONE = "";
inline constexpr const char* EMAIL = "";

}  // namespace korvessa::vendor
