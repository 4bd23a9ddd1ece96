// The saved VPN configuration file with any content: loading it answers a configuration or
// the error of a damaged file (never none, never a read failure: the file is there and
// readable), and a configuration that loads saves to a file that loads to the same one.
#include "FuzzFile.h"

#include "platform/vpn/SavedConfiguration.h"

#include <cstdio>
#include <cstdlib>

using namespace kelo::platform;

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "saved configuration: %s %s\n", what, detail.c_str());
    std::abort();
}

const kelo::fuzz::FuzzFile input("vpn.conf");
const SavedConfiguration saved(input.path());
const SavedConfiguration resaved(input.folder() / "resaved.conf");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input.write({ data, size });
    const auto loaded = saved.load();
    if (!loaded) {
        if (loaded.error().code != VPNErrorCode::ConfigurationDamaged)
            fault("a file that is there and readable did not load as damaged:", loaded.error().description);
        if (loaded.error().description.find(input.path().string()) == std::string::npos)
            fault("the error does not name the file:", loaded.error().description);
        return 0;
    }
    if (!*loaded)
        fault("a file that is there loaded as none");

    if (auto written = resaved.save(**loaded); !written)
        fault("a loaded configuration does not save:", written.error().description);
    const auto again = resaved.load();
    if (!again)
        fault("a saved configuration does not load:", again.error().description);
    if (!*again || **again != **loaded)
        fault("a saved configuration loads to another one");
    return 0;
}
