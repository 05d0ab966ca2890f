#pragma once

namespace korvessa {

// The system's version: shown by --version, the About box and recorded in configuration backups.
inline constexpr const char* VERSION = KORVESSA_VERSION;

}  // namespace korvessa
