// The root view's renderer in a GTK window: the element tree as widgets (WidgetTree.h) set
// as the content of the view's widget (platform/app/gtk/ViewWidget.h).
#include "runtime/gtk/GtkRootViewRenderer.h"

#include "platform/app/gtk/ViewWidget.h"
#include "runtime/gtk/WidgetTree.h"

namespace kelo::runtime::gtk {
namespace {

class GtkRootViewRenderer final : public RootViewRenderer {
public:
    GtkRootViewRenderer(platform::View& view, EventSink sink)
        : m_view(view)
        , m_tree(std::move(sink))
    {
        if (auto* widget = platform::gtk::ViewWidget::of(m_view))
            widget->setContent(&m_tree.widget());
    }

    ~GtkRootViewRenderer() override
    {
        // The view's widget may be a new one by now, which never held this content.
        if (auto* widget = platform::gtk::ViewWidget::of(m_view))
            widget->setContent(nullptr);
    }

    void show(const Element& tree) override { m_tree.show(tree); }

private:
    platform::View& m_view;
    WidgetTree m_tree;
};

} // namespace

std::unique_ptr<RootViewRenderer> makeGtkRootViewRenderer(platform::View& view, EventSink sink)
{
    return std::make_unique<GtkRootViewRenderer>(view, std::move(sink));
}

} // namespace kelo::runtime::gtk
