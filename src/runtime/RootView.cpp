/*
 * Shows a component's element trees either through a display's renderer or as text on standard
 * output. `create` asks the bridge to run the component; each tree handed back is posted to the
 * main loop and reaches `show`, which keeps the latest in `m_tree`. `backingDidChange` makes a
 * renderer for the new backing and replays that tree, so the first tree and the backing may arrive
 * in either order.
 */
#include "runtime/RootView.h"

#include "platform/app/Application.h"
#include "platform/runloop/RunLoop.h"
#include "runtime/RootViewRenderer.h"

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

// The renderer goes first, while the backing it shows in is still there.
RootView::~RootView() = default;

void RootView::backingDidChange()
{
    // Dropped before the early return, so a view that loses its backing keeps no renderer made for
    // it.
    m_renderer.reset();
    const auto factory = rootViewRendererFactory();
    if (!backing() || !factory)
        return;
    m_renderer = factory(*this, [this](int handler, platform::ScriptArray arguments) {
        m_bridge.dispatchEvent(m_rootTag, handler, std::move(arguments));
    });
    if (m_tree)
        m_renderer->show(*m_tree);
}

void RootView::show(Element tree)
{
    // Before the first tree `m_tree` is an empty optional, which equals no tree, so the first one
    // always passes.
    if (m_tree == tree)
        return;
    m_tree = std::move(tree);
    if (m_renderer) {
        m_renderer->show(*m_tree);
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

namespace {

RootViewRendererFactory registeredFactory = nullptr;

} // namespace

void registerRootViewRenderer(RootViewRendererFactory factory)
{
    registeredFactory = factory;
}

RootViewRendererFactory rootViewRendererFactory()
{
    return registeredFactory;
}

} // namespace kelo::runtime
