#pragma once

#include <mutex>

// libX11's input methods opened one at a time in the whole process.
//
// Every libmpv player opens its own X connection and input method from its own video-output
// thread. libX11 keeps the process's open input methods in one list that XOpenIM grows (realloc)
// and XCloseIM clears an entry of, under no lock of its own whatever XInitThreads did: two players
// setting up their video output at the same moment corrupt the heap ("realloc(): invalid next
// size", "double free or corruption"). Asking for no input-method server (XMODIFIERS=@im=none)
// changes nothing: the local input method goes through the same list. So this program defines
// XOpenIM and XCloseIM itself (input_methods.cpp): the dynamic linker hands every library of the
// process, libmpv's video outputs included, the executable's definitions first, and they call
// libX11's own under one lock. The GUI thread never opens an input method through libX11 (Qt's
// input contexts do not use XIM), so it never waits for that lock.
namespace korvessa::gui::live {

// Whether the XOpenIM every library of this process reaches is the serialised one; the first call
// logs a warning when it is not (an executable that does not export it). Player creation calls it,
// which also keeps the definitions linked into every program that makes players.
bool input_methods_serialised();

namespace detail {
// Tests only: no input method opens or closes in the process while the lock is held.
std::unique_lock<std::recursive_mutex> hold_input_methods();
}  // namespace detail

}  // namespace korvessa::gui::live
