// The root view of a script application: a view that shows what the bundle's component
// renders.
//
// Guarantees
// - Made and used on the main thread. `create` asks the runtime to run the component with
//   the initial properties; the runtime renders on its own thread, and every tree it renders
//   is handed to the view on the main thread, in the order rendered. The view holds nothing
//   alive across threads: trees that arrive after it is destroyed are dropped.
// - The view stays empty until the first tree arrives.
// - In a window (the view has a backing), the tree is shown by the display's renderer
//   (RootViewRenderer.h; with GTK, widgets filling the view, gtk/GtkRootViewRenderer.cpp),
//   each new tree updating what is shown in place; the elements' events (onPress,
//   onChangeText) go to the bundle through Bridge::dispatchEvent, in the order they happen.
// - Headless, each tree that differs from the one before it is written to standard output
//   as text (renderText in Element.h), after a line "── <component name> ──", so that a
//   terminal shows one frame after another; an identical tree writes nothing.
#pragma once

#include "platform/app/View.h"
#include "platform/script/ScriptValue.h"
#include "runtime/Bridge.h"
#include "runtime/Element.h"

#include <memory>
#include <optional>
#include <string>

namespace kelo::runtime {

class RootViewRenderer;

class RootView : public platform::View {
public:
    [[nodiscard]] static std::shared_ptr<RootView> create(Bridge&, std::string componentName, std::optional<platform::ScriptValue> initialProperties);
    ~RootView() override;

private:
    RootView(Bridge&, std::string componentName);
    void show(Element);
    void backingDidChange() override;

    Bridge& m_bridge;
    int m_rootTag = 0;
    std::string m_componentName;
    std::optional<Element> m_tree; // the tree shown, none before the first
    std::unique_ptr<RootViewRenderer> m_renderer; // in a window only
};

} // namespace kelo::runtime
