// How a root view (RootView.h) shows its element trees on a windowed display: a renderer
// per root view, made by the display's component when the view gets a backing.
//
// Guarantees
// - Main thread only. At most one factory is registered, by the windowed display's
//   component when it is linked in or loaded (before any window is made); without one, a
//   root view in a window stays empty.
// - A renderer lives while its view has the backing it was made for; `show` is called with
//   each new tree in the order rendered. Events of the shown elements go to the event sink,
//   on the main thread, in the order they happen.
#pragma once

#include "platform/app/View.h"
#include "platform/script/ScriptValue.h"
#include "runtime/Element.h"

#include <functional>
#include <memory>

namespace kelo::runtime {

// An element's event: its handler number (Element.h) and the event's arguments.
using EventSink = std::function<void(int handler, platform::ScriptArray arguments)>;

class RootViewRenderer {
public:
    virtual ~RootViewRenderer() = default;
    virtual void show(const Element&) = 0;
};

using RootViewRendererFactory = std::unique_ptr<RootViewRenderer> (*)(platform::View&, EventSink);

void registerRootViewRenderer(RootViewRendererFactory);
RootViewRendererFactory rootViewRendererFactory(); // null until registered

} // namespace kelo::runtime
