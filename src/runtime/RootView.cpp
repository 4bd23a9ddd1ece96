#include "runtime/RootView.h"

#include "platform/app/Application.h"
#include "platform/app/gtk/ViewWidget.h"
#include "platform/runloop/RunLoop.h"
#include "runtime/gtk/WidgetTree.h"

#include <cstdio>
#include <utility>

namespace kelo::runtime {

std::shared_ptr<RootView> RootView::create(Bridge& bridge, std::string componentName, std::optional<platform::ScriptValue> initialProperties)
{
    std::shared_ptr<RootView> view(new RootView(bridge, componentName));
    view->m_rootTag = bridge.runApplication(std::move(componentName), std::move(initialProperties), [weakView = std::weak_ptr(view)](Element tree) {
        platform::RunLoop::main().post([weakView, tree = std::move(tree)]() mutable {
            if (const auto view = weakView.lock())
                view->show(std::move(tree));
        });
    });
    return view;
}

RootView::RootView(Bridge& bridge, std::string componentName)
    : m_bridge(bridge)
    , m_componentName(std::move(componentName))
{
}

RootView::~RootView()
{
    if (auto* widget = platform::gtk::ViewWidget::of(*this))
        widget->setContent(nullptr);
}

void RootView::backingDidChange()
{
    auto* widget = platform::gtk::ViewWidget::of(*this);
    if (!widget) {
        m_widgets.reset();
        return;
    }
    m_widgets = std::make_unique<gtk::WidgetTree>([this](int handler, platform::ScriptArray arguments) {
        m_bridge.dispatchEvent(m_rootTag, handler, std::move(arguments));
    });
    widget->setContent(&m_widgets->widget());
    if (m_tree)
        m_widgets->show(*m_tree);
}

void RootView::show(Element tree)
{
    if (m_tree == tree)
        return;
    m_tree = std::move(tree);
    if (m_widgets) {
        m_widgets->show(*m_tree);
        return;
    }
    if (!platform::Application::shared().isHeadless())
        return;
    std::string frame = "── " + m_componentName + " ──\n" + renderText(*m_tree);
    if (!frame.ends_with('\n'))
        frame += '\n';
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace kelo::runtime
