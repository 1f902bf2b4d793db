#include "webframe/init_script.hpp"

#include "webframe/scheme.hpp"

namespace webframe {

namespace {

std::string js_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string init_script(std::string_view pattern, std::string_view path_separator,
                        const std::vector<Plugin>& plugins) {
  std::string s;
  s += "(function () {\n'use strict';\n";
  s += "if (Object.prototype.hasOwnProperty.call(window, '__WEBFRAME__')) return;\n";
  s += "var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[" +
       js_string(kMessageHandler) + "];\n";
  s += "var answerName = " + js_string(kAnswerFunction) + ";\n";
  // Each call is posted as its id, a line break and the JSON text of the
  // call; its answer comes back by id as the JSON text of [ok, value]. The
  // ids carry a token of this document, so an answer meant for a page that
  // was reloaded settles nothing here.
  s += R"JS(var token = (function () {
  var bytes = new Uint32Array(2);
  if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(bytes);
  else { bytes[0] = Math.random() * 4294967296; bytes[1] = Date.now(); }
  return bytes[0].toString(36) + bytes[1].toString(36);
})();
var lastCall = 0;
var waiting = new Map();
function sendable(key, value) {
  if (typeof value === 'function' || typeof value === 'symbol') {
    throw new TypeError('command arguments cannot hold a ' + typeof value + (key ? ' (at "' + key + '")' : ''));
  }
  return value;
}
function invoke(command, args) {
  return new Promise(function (resolve, reject) {
    if (!handler) throw new Error('the command channel is not available');
    var text = JSON.stringify({ command: String(command), arguments: args === undefined ? {} : args }, sendable);
    var id = token + '-' + (++lastCall);
    waiting.set(id, { resolve: resolve, reject: reject });
    try {
      handler.postMessage(id + '\n' + text);
    } catch (e) {
      waiting.delete(id);
      throw e;
    }
  });
}
function settle(id, text) {
  var call = waiting.get(id);
  if (!call) return;
  waiting.delete(id);
  var answer = JSON.parse(text);
  if (answer[0]) call.resolve(answer[1]);
  else call.reject(answer[1]);
}
Object.defineProperty(window, answerName, { value: settle, writable: false, enumerable: false, configurable: false });
)JS";
  s += R"JS(function open(options) {
  var opts = options === undefined || options === null ? {} : options;
  Object.freeze(opts);
  return invoke('plugin:dialog|open', { options: opts });
}
)JS";
  s += "var assetPrefix = " + js_string(asset_origin() + "/") + ";\n";
  s += R"JS(function convertFileSrc(path) {
  return assetPrefix + encodeURIComponent(path);
}
)JS";
  s += "Object.defineProperty(window, '__WEBFRAME__', { value: Object.freeze({\n";
  s += "  invoke: invoke,\n  dialog: Object.freeze({ open: open }),\n  convertFileSrc: convertFileSrc,\n";
  s += "  pathSeparator: " + js_string(path_separator) + ",\n";
  s += "  pattern: " + js_string(pattern) + "\n";
  s += "}), writable: false, enumerable: false, configurable: false });\n";
  for (const auto& plugin : plugins) {
    if (plugin.init_script.empty()) continue;
    s += "try { (function (invoke) {\n" + plugin.init_script + "\n})(invoke); } catch (e) { console.error(" +
         js_string("plugin " + plugin.name + " script:") + ", e); }\n";
  }
  s += "})();\n";
  return s;
}

}  // namespace webframe
