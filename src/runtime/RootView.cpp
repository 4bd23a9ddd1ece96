#include "runtime/RootView.h"

#include "platform/app/Application.h"
#include "platform/runloop/RunLoop.h"

#include <cstdio>
#include <utility>

namespace kelo::runtime {

std::shared_ptr<RootView> RootView::create(Bridge& bridge, std::string componentName, std::optional<platform::ScriptValue> initialProperties)
{
    std::shared_ptr<RootView> view(new RootView(componentName));
    bridge.runApplication(std::move(componentName), std::move(initialProperties), [weakView = std::weak_ptr(view)](Element tree) {
        platform::RunLoop::main().post([weakView, tree = std::move(tree)]() mutable {
            if (const auto view = weakView.lock())
                view->show(std::move(tree));
        });
    });
    return view;
}

RootView::RootView(std::string componentName)
    : m_componentName(std::move(componentName))
{
}

void RootView::show(Element tree)
{
    if (m_tree == tree)
        return;
    m_tree = std::move(tree);
    if (!platform::Application::shared().isHeadless())
        return; // only the headless backend shows trees so far
    std::string frame = "── " + m_componentName + " ──\n" + renderText(*m_tree);
    if (!frame.ends_with('\n'))
        frame += '\n';
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace kelo::runtime
