// View controllers: the owner of a view tree, such as a window's content.
//
// Guarantees
// - Main thread only.
// - The controller's view is loaded on the first call of `view()`: a plain view of the
//   controller's preferred content size is made, and then `viewDidLoad` is called, once.
//   The view is in place when `viewDidLoad` runs, so it may call `view()`.
#pragma once

#include "platform/app/Geometry.h"
#include "platform/app/InterfaceClasses.h"
#include "platform/app/View.h"

#include <memory>

namespace kelo::platform {

class ViewController : public InterfaceObject {
public:
    View& view();
    bool isViewLoaded() const { return m_view != nullptr; }
    virtual void viewDidLoad() {}

    // The size the view is made at; the main interface file sets it to the window's.
    Size preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(Size);

private:
    std::shared_ptr<View> m_view;
    Size m_preferredContentSize;
};

} // namespace kelo::platform
