// A window: a title and a content view controller whose view fills the window's content area.
//
// Guarantees
// - Main thread only.
// - Making a window loads its content controller's view (the controller's `viewDidLoad`
//   runs inside the constructor), and the window's content size is that view's size: the
//   controller's preferred content size.
// - The window owns its content controller and with it the view tree.
// - A window is on screen only once the display backend presents it; without a display it
//   is never shown and only keeps its content.
#pragma once

#include "platform/app/ViewController.h"

#include <memory>
#include <string>

namespace kelo::platform {

class Window {
public:
    Window(std::string title, std::unique_ptr<ViewController> contentViewController);

    const std::string& title() const { return m_title; }
    ViewController& contentViewController() { return *m_contentViewController; }
    View& contentView() { return m_contentViewController->view(); }

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

private:
    std::string m_title;
    std::unique_ptr<ViewController> m_contentViewController;
};

} // namespace kelo::platform
