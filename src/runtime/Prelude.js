// What every bundle finds in its global scope before it runs. Called once with the
// runtime's private native functions; returns the entry points the runtime calls back.
// Nothing here is visible to the bundle but the globals it installs: the host's `console`
// and timers, and everything of Kelo's own under the one global `Kelo`.
(function (native) {
    'use strict';
    const global = globalThis;

    // ---- Reporting ---------------------------------------------------------------------
    function describe(value, seen = new Set()) {
        if (typeof value === 'string') return JSON.stringify(value);
        if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`;
        if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
        if (value === null || typeof value !== 'object') return String(value);
        if (value instanceof Error) return describeError(value);
        if (seen.has(value)) return '[Circular]';
        seen.add(value);
        const inner = Array.isArray(value)
            ? value.map((item) => describe(item, seen))
            : Object.keys(value).map((key) => `${key}: ${describe(value[key], seen)}`);
        seen.delete(value);
        return Array.isArray(value) ? `[${inner.join(', ')}]` : `{${inner.join(', ')}}`;
    }

    function describeError(error) {
        if (!(error instanceof Error)) return describe(error);
        // A place in this file, and the frames of this file and of `eval`, tell a reader nothing
        // about their own code (an expression that does not parse is reported at the place here
        // that handed it to `eval`).
        const here = 'kelo://prelude.js';
        const where = error.sourceURL && error.sourceURL !== here ? `${error.sourceURL}:${error.line}:${error.column} ` : '';
        const frames = String(error.stack || '').split('\n')
            .filter((frame) => frame && frame !== '@' && !frame.includes(here) && !frame.startsWith('eval'));
        return `${where}${error.name}: ${error.message}${frames.length ? `\n${frames.join('\n')}` : ''}`;
    }

    const printer = (level) => (...items) =>
        native.print(level, items.map((item) => (typeof item === 'string' ? item : describe(item))).join(' '));
    global.console = Object.freeze({
        log: printer('log'), info: printer('log'), debug: printer('log'),
        warn: printer('warn'), error: printer('error'),
    });

    // ---- Timers ------------------------------------------------------------------------
    function timer(repeats) {
        return (callback, delay = 0, ...args) => {
            if (typeof callback !== 'function') throw new TypeError('timer callback must be a function');
            return native.setTimer(() => callback(...args), Math.max(0, Number(delay) || 0), repeats);
        };
    }
    const clearTimer = (id) => {
        if (typeof id === 'number') native.clearTimer(id);
    };
    global.setTimeout = timer(false);
    global.setInterval = timer(true);
    global.clearTimeout = clearTimer;
    global.clearInterval = clearTimer;

    // ---- Native modules ----------------------------------------------------------------
    const modules = {};
    native.modules.forEach(({ name, methods }, moduleIndex) => {
        const module = {};
        methods.forEach((method, methodIndex) => {
            module[method] = (...args) => new Promise((resolve, reject) => {
                const problem = native.call(moduleIndex, methodIndex, resolve, reject, ...args);
                if (problem !== undefined) reject(new TypeError(`${name}.${method}: ${problem}`));
            });
        });
        modules[name] = Object.freeze(module);
    });

    // ---- Components --------------------------------------------------------------------
    const components = new Map();
    function registerComponent(name, provider) {
        if (typeof provider !== 'function') throw new TypeError('registerComponent needs a function that returns the component');
        components.set(String(name), provider);
        return name;
    }

    const isRendered = (child) => child !== null && child !== undefined && child !== false && child !== true;
    const h = (type, props, ...children) => ({ type, props: props || {}, children: children.flat(Infinity).filter(isRendered) });

    const roots = new Map();
    let rendering = null; // the root being rendered, while it is
    let hookIndex = 0;

    const useState = (initial) => {
        if (!rendering) throw new Error('useState can only be called while a component renders');
        const root = rendering;
        const slot = hookIndex++;
        if (slot === root.state.length) root.state.push(typeof initial === 'function' ? initial() : initial);
        const setState = (next) => {
            const value = typeof next === 'function' ? next(root.state[slot]) : next;
            if (Object.is(value, root.state[slot])) return;
            root.state[slot] = value;
            scheduleRender(root);
        };
        return [root.state[slot], setState];
    };

    // State changes made together render once, after the current task.
    function scheduleRender(root) {
        if (root.renderQueued) return;
        root.renderQueued = true;
        Promise.resolve().then(() => {
            root.renderQueued = false;
            render(root);
        });
    }

    // Renders the root component and the function components inside it (hooks count in
    // call order across all of them), then hands the plain tree to the runtime.
    function render(root) {
        root.handlers = new Map();
        const plain = (element) => {
            if (typeof element === 'string' || typeof element === 'number')
                return { type: 'Text', props: { text: String(element) }, children: [] };
            if (typeof element.type === 'function')
                return plain(element.type({ ...element.props, children: element.children }));
            const props = {};
            for (const [key, value] of Object.entries(element.props)) {
                if (typeof value === 'function') {
                    const handler = root.handlers.size + 1;
                    root.handlers.set(handler, value);
                    props[key] = { handler };
                } else if (key !== 'key') {
                    props[key] = value;
                }
            }
            return { type: String(element.type), props, children: element.children.map(plain) };
        };
        rendering = root;
        hookIndex = 0;
        let tree;
        try {
            tree = plain(h(root.Component, root.props));
        } finally {
            rendering = null;
        }
        native.commit(root.tag, tree);
    }

    // ---- The bundle's way in -------------------------------------------------------------
    // Fixed: a bundle that declares a global of the same name fails to load with an error
    // that says so, rather than losing its way to the modules.
    Object.defineProperty(global, 'Kelo', {
        value: Object.freeze({ modules: Object.freeze(modules), registerComponent, h, useState }),
        writable: false, enumerable: false, configurable: false,
    });

    // ---- Entry points for the runtime --------------------------------------------------
    return {
        // False when the bundle registered no component under the name: nothing can show.
        runApplication(tag, name, props) {
            const provider = components.get(name);
            if (!provider) return false;
            const root = { tag, Component: provider(), props: props || {}, state: [], renderQueued: false, handlers: new Map() };
            roots.set(tag, root);
            render(root);
            return true;
        },
        dispatchEvent(tag, handler, args) {
            const callback = roots.get(tag)?.handlers.get(handler);
            if (callback) callback(...args);
        },
        evaluate(id, source) {
            const finish = (ok, text) => native.evaluated(id, ok, text);
            let result;
            try {
                result = (0, eval)(`(async () => (\n${source}\n))()`);
            } catch (error) {
                finish(false, describeError(error));
                return;
            }
            result.then((value) => {
                let text;
                try {
                    text = value === undefined ? 'undefined' : JSON.stringify(value);
                } catch (error) {
                    finish(false, describeError(error));
                    return;
                }
                finish(true, text === undefined ? 'undefined' : text);
            }, (error) => finish(false, describeError(error)));
        },
        rejectWith(reject, code, message) {
            const error = new Error(message);
            error.code = code;
            reject(error);
        },
        unhandledRejection(promise, reason) {
            native.print('error', `Unhandled promise rejection: ${describeError(reason)}`);
        },
        describeError,
    };
})
