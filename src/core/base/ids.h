#pragma once

namespace korvessa {

// The two recordings of a camera: its main stream and its sub stream.
enum class Tier { main, sub };

}  // namespace korvessa
