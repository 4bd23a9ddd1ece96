/*
 * Loads the content controller's view while the window is being constructed, so the controller
 * must not be null.
 */
#include "platform/app/Window.h"

#include <utility>

namespace kelo::platform {

Window::Window(std::string title, std::unique_ptr<ViewController> contentViewController)
    : m_title(std::move(title))
    , m_contentViewController(std::move(contentViewController))
{
    m_contentViewController->view();
}

} // namespace kelo::platform
