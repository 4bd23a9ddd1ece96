// The `style` property of an element: words naming how it stands out, shown with the
// theme's own style classes, so that they follow light and dark and the desktop's accent.
//
//   title, heading, caption   text sizes (Text)
//   dim                       less prominent text (Text)
//   suggested, destructive    the screen's main action, an action that removes (Button)
//
// Words are separated by spaces; a word this list does not have is left out. Main thread
// only.
#pragma once

#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace kelo::runtime::gtk {

class ElementStyle {
public:
    // Gives `widget` the style classes of `words`, taking back those of the previous words.
    void apply(Gtk::Widget& widget, const std::string& words);

private:
    std::string m_words;
    std::vector<std::string> m_classes;
};

} // namespace kelo::runtime::gtk
