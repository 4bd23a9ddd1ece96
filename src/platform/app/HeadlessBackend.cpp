#include "platform/app/DisplayBackend.h"

namespace kelo::platform {
namespace {

class HeadlessBackend final : public DisplayBackend {
public:
    bool isHeadless() const override { return true; }
    // Nothing to draw and no menu to choose from.
    void present(Window&, const std::vector<MenuItem>&) override {}
    void dismiss(Window&) override {}
    bool showNotification(const std::string&, const std::string&) override { return false; }
};

} // namespace

std::unique_ptr<DisplayBackend> makeHeadlessBackend()
{
    return std::make_unique<HeadlessBackend>();
}

} // namespace kelo::platform
