#include "webframe/init_script.hpp"

#include "webframe/scheme.hpp"

namespace webframe {

std::string js_string(std::string_view text) {
  // JSON's string escapes are the script's; U+2028 and U+2029 may stand
  // unescaped in script strings too.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answer_script(std::string_view id, bool ok, const Json& value) {
  const std::string json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string s;
  s.reserve(json.size() + id.size() + kAnswerFunction.size() + 24);
  s += kAnswerFunction;
  s += '(';
  s += '[';
  s += js_string(id);
  s += ok ? ",true," : ",false,";
  // JSON text reads as the same value when run as a script, with one
  // exception: a "__proto__" key in an object literal sets the object's
  // prototype. Such answers travel as text that the page parses. The search
  // may also meet a string value "__proto__": that answer only takes the
  // slower road.
  if (json.find("\"__proto__\"") == std::string::npos) {
    s += json;
    s += "]);";
  } else {
    s += js_string(json);
    s += "],true);";
  }
  return s;
}

std::string init_script(std::string_view pattern, std::string_view path_separator,
                        const std::vector<Plugin>& plugins) {
  std::string s;
  s += "(function () {\n'use strict';\n";
  s += "if (Object.prototype.hasOwnProperty.call(window, '__WEBFRAME__')) return;\n";
  s += "var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[" +
       js_string(kMessageHandler) + "];\n";
  s += "var answerName = " + js_string(kAnswerFunction) + ";\n";
  // Each call is posted as its id, a line break and the JSON text of the
  // call; its answer comes back by id as [id, ok, value] (value as JSON text
  // when the second argument is true). The ids carry a token of this
  // document, so an answer meant for a page that was reloaded settles nothing
  // here. What sees the ids is taken now, before the page's own scripts run,
  // so that none of them can wrap it and read them.
  s += R"JS(var post = handler && typeof handler.postMessage === 'function'
  ? Function.prototype.bind.call(handler.postMessage, handler) : null;
var parse = JSON.parse;
var stringify = JSON.stringify;
var token = (function () {
  var bytes = new Uint32Array(2);
  if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(bytes);
  else { bytes[0] = Math.random() * 4294967296; bytes[1] = Date.now(); }
  return bytes[0].toString(36) + bytes[1].toString(36);
})();
var lastCall = 0;
var waiting = new Map();
var waitingGet = Map.prototype.get.bind(waiting);
var waitingSet = Map.prototype.set.bind(waiting);
var waitingDelete = Map.prototype.delete.bind(waiting);
var waitingEach = Map.prototype.forEach.bind(waiting);
var waitingClear = Map.prototype.clear.bind(waiting);
function sendable(key, value) {
  if (typeof value === 'function' || typeof value === 'symbol') {
    throw new TypeError('command arguments cannot hold a ' + typeof value + (key ? ' (at "' + key + '")' : ''));
  }
  return value;
}
function invoke(command, args) {
  return new Promise(function (resolve, reject) {
    if (!post) throw new Error('the command channel is not available');
    var text = stringify({ command: String(command), arguments: args === undefined ? {} : args }, sendable);
    var id = token + '-' + (++lastCall);
    waitingSet(id, { resolve: resolve, reject: reject });
    try {
      post(id + '\n' + text);
    } catch (e) {
      waitingDelete(id);
      throw e;
    }
  });
}
function settle(answer, asText) {
  var id = answer[0];
  var call = waitingGet(id);
  if (!call) return;
  waitingDelete(id);
  var value = asText === true ? parse(answer[2]) : answer[2];
  if (answer[1] === true) call.resolve(value);
  else call.reject(value);
}
// A document left for another (or kept in the back/forward cache) never
// hears its calls' answers: each one still waiting ends now.
window.addEventListener('pagehide', function () {
  waitingEach(function (call) { call.reject(new Error('the page was left before the answer came')); });
  waitingClear();
});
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
