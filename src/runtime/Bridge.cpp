/*
 * Gives callers a script runtime without tying them to the engine's own class: two factories get a
 * start function from scriptEngine(), call it and keep the result as a BridgeEngine. Later calls
 * are passed straight on to that engine, with their arguments moved along. If no engine can be
 * had, the factories do not return.
 */
#include "runtime/Bridge.h"

#include <cstdio>
#include <cstdlib>

namespace kelo::runtime {
namespace {

// Starts a runtime on the engine, or ends the process when there is no engine.
std::shared_ptr<BridgeEngine> startEngine(BridgeEngine::Bundle bundle, std::optional<std::filesystem::path> bundlePath)
{
    const auto start = scriptEngine();
    if (!start) {
        std::fprintf(stderr, "kelo: %s\n", start.error().c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return (*start)(bundle, std::move(bundlePath));
}

} // namespace

std::unique_ptr<Bridge> Bridge::create(BridgeDelegate& delegate, const platform::ScriptDictionary*)
{
    // There are no launch options to pass on: the bundle gets none.
    std::unique_ptr<Bridge> bridge(new Bridge(nullptr));
    // The delegate gets a reference to the bridge, so the object must exist before its engine.
    // m_core is null until the next line, so nothing can be forwarded through the bridge while the
    // delegate answers.
    auto bundlePath = delegate.sourceURLForBridge(*bridge);
    bridge->m_core = startEngine(BridgeEngine::Bundle::Expected, std::move(bundlePath));
    return bridge;
}

std::unique_ptr<Bridge> Bridge::createWithoutBundle()
{
    return std::unique_ptr<Bridge>(new Bridge(startEngine(BridgeEngine::Bundle::None, std::nullopt)));
}

Bridge::Bridge(std::shared_ptr<BridgeEngine> core)
    : m_core(std::move(core))
{
}

Bridge::~Bridge() = default;

int Bridge::runApplication(std::string componentName, std::optional<platform::ScriptValue> initialProperties, RenderCallback onRender)
{
    return m_core->runApplication(std::move(componentName), std::move(initialProperties), std::move(onRender));
}

void Bridge::dispatchEvent(int rootTag, int handler, platform::ScriptArray arguments)
{
    m_core->dispatchEvent(rootTag, handler, std::move(arguments));
}

void Bridge::evaluate(std::string expression, std::move_only_function<void(EvaluationResult)> done)
{
    m_core->evaluate(std::move(expression), std::move(done));
}

} // namespace kelo::runtime
