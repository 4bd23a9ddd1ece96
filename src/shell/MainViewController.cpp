#include "shell/MainViewController.h"

#include "platform/app/Application.h"
#include "platform/app/Color.h"
#include "runtime/RootView.h"
#include "shell/AppDelegate.h"

#include <optional>

namespace kelo::shell {
namespace {

const platform::InterfaceClassRegistration<MainViewController> registration("MainViewController");

using platform::View;

// Every margin and both extents flexible except the right margin: 59. With the margins at
// zero the whole change of the window's size goes to the root view's width and height.
constexpr View::AutoresizingMask fillingMask
    = View::FlexibleLeftMargin | View::FlexibleWidth | View::FlexibleBottomMargin | View::FlexibleHeight | View::FlexibleTopMargin;
static_assert(fillingMask == 59);

} // namespace

void MainViewController::viewDidLoad()
{
    platform::ViewController::viewDidLoad();

    auto& delegate = dynamic_cast<AppDelegate&>(*platform::Application::shared().delegate());
    runtime::Bridge& bridge = *delegate.bridge();

    auto rootView = runtime::RootView::create(bridge, "kelodesktop", std::nullopt);
    view().addSubview(rootView);
    rootView->setBackgroundColor(platform::Color::windowBackgroundColor());
    rootView->setFrame(view().bounds());
    rootView->setAutoresizingMask(fillingMask);
}

} // namespace kelo::shell
