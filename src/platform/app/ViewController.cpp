/*
 * Makes the controller's view on first use, so a preferred content size set after that no longer
 * reaches it.
 */
#include "platform/app/ViewController.h"

namespace kelo::platform {

View& ViewController::view()
{
    if (!m_view) {
        m_view = std::make_shared<View>(Rect {{}, m_preferredContentSize});
        viewDidLoad();
    }
    return *m_view;
}

void ViewController::setPreferredContentSize(Size size)
{
    m_preferredContentSize = size;
}

} // namespace kelo::platform
