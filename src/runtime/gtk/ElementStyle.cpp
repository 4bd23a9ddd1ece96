/*
 * Turns style words into the theme's CSS classes and remembers those it added, so that the next
 * change takes back just these and leaves the widget's other classes alone.
 */
#include "runtime/gtk/ElementStyle.h"

#include <array>
#include <sstream>
#include <string_view>
#include <utility>

namespace kelo::runtime::gtk {
namespace {

constexpr std::array<std::pair<std::string_view, const char*>, 6> styleClasses { {
    {"title", "title-2"},
    {"heading", "heading"},
    {"caption", "caption"},
    {"dim", "dim-label"},
    {"suggested", "suggested-action"},
    {"destructive", "destructive-action"},
} };

} // namespace

// One ElementStyle serves one widget: the remembered words would make a second widget with equal
// words be skipped.
void ElementStyle::apply(Gtk::Widget& widget, const std::string& words)
{
    if (words == m_words)
        return;
    for (const auto& name : m_classes)
        widget.remove_css_class(name);
    m_classes.clear();
    std::istringstream list(words);
    for (std::string word; list >> word;) {
        for (const auto& [styleWord, name] : styleClasses) {
            if (word == styleWord) {
                widget.add_css_class(name);
                m_classes.emplace_back(name);
            }
        }
    }
    m_words = words;
}

} // namespace kelo::runtime::gtk
