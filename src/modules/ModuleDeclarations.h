// The declarations both of the program's modules make alike.
#pragma once

#include <string>

namespace kelo::modules {

// No declared module name: the class name is the module's name.
inline std::string classNameAsModuleName()
{
    return "";
}

// The module's instance is made on the main thread.
inline bool requiresMainQueueSetup()
{
    return true;
}

} // namespace kelo::modules
