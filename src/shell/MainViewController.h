// The main window's content controller, named by the main interface file: it puts the
// script runtime's root view for the component "kelodesktop" into the window, filling it.
// Main thread only.
#pragma once

#include "platform/app/ViewController.h"

namespace kelo::shell {

class MainViewController : public platform::ViewController {
public:
    void viewDidLoad() override;
};

} // namespace kelo::shell
