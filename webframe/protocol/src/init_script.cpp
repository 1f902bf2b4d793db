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
  // Answers arrive as the JSON text of [ok, value].
  s += R"JS(function invoke(command, args) {
  return new Promise(function (resolve) {
    if (!handler) throw new Error('the command channel is not available');
    resolve(handler.postMessage({ command: String(command), arguments: args === undefined ? {} : args }));
  }).then(function (text) {
    var answer = JSON.parse(text);
    if (answer[0]) return answer[1];
    throw answer[1];
  });
}
function open(options) {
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
