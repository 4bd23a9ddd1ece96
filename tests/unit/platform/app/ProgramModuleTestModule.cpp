// A module for ProgramModuleTest. As it loads it tells the test program, whose exported
// function it takes from the program as the application's modules take the platform's.
extern "C" void keloTestModuleLoaded();

namespace {

const bool told = (keloTestModuleLoaded(), true);

} // namespace
