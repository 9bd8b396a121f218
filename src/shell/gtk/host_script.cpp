#include "shell/gtk/host_script.hpp"

namespace launcher::shell {

std::string_view host_script() {
  return R"JS((() => {
  'use strict';
  if (window.launcherHost) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.launcher;
  const listeners = new Map();
  const post = (message) => {
    if (!channel) return Promise.reject(new Error('launcher host is not available'));
    return channel.postMessage(JSON.stringify(message));
  };
  const ignore = () => {};
  const host = {
    call(method, args) {
      return post({ type: 'call', method: String(method), args: Array.isArray(args) ? args : [] }).then(
        (text) => {
          const reply = JSON.parse(text);
          if (reply.ok) return reply.result;
          throw new Error(String(reply.error));
        },
        (err) => {
          throw err instanceof Error ? err : new Error(String(err));
        });
    },
    on(event, handler) {
      const name = String(event);
      if (typeof handler !== 'function') return ignore;
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    minimise() {
      post({ type: 'minimise' }).catch(ignore);
    },
    quit() {
      post({ type: 'quit' }).catch(ignore);
    },
    openURL(url) {
      post({ type: 'openURL', url: String(url) }).catch(ignore);
    },
    startDrag() {
      post({ type: 'startDrag' }).catch(ignore);
    },
  };
  const dispatch = (name, payloadText) => {
    const set = listeners.get(String(name));
    if (!set) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (err) {
      return;
    }
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (err) {
        console.error(err);
      }
    }
  };
  Object.defineProperty(window, '__launcherHostDispatch', { value: dispatch });
  Object.defineProperty(window, 'launcherHost', { value: Object.freeze(host), enumerable: true });
})();
)JS";
}

}  // namespace launcher::shell
