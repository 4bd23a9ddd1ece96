// Loading one of the program's own modules: a shared object built with the program and
// loaded only when the program needs what it holds (the windowed display, the script engine).
// A module is found beside the program (build tree), or in ../lib/<program name>/ (installed),
// the first that exists. It is loaded with its symbols kept to itself (RTLD_LOCAL, every
// reference bound at once) and takes the platform's and the runtime's symbols from the
// program, which exports them; its static initialisers register what it provides.
//
// Any thread (the dynamic loader serialises loads); returns once the module is loaded.
// Failure: the module is in neither place, or does not load (a missing library, an
// unresolved symbol): an error text that says which and why. A module loaded once stays.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kelo::platform {

std::expected<void, std::string> loadProgramModule(std::string_view fileName);

} // namespace kelo::platform
