#include "webframe/init_script.hpp"

#include <glib.h>

#include <cstddef>

#include "webframe/scheme.hpp"

namespace webframe {

namespace {

// Appends valid UTF-8 as the inside of a script string: only the quote, the
// backslash and the control characters need escapes (U+2028 and U+2029 may
// stand as they are in script strings).
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(text, run);
}

// Appends `text` as a script string literal. Bytes that are not UTF-8 become
// U+FFFD, one for each.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const char* valid_end = nullptr;
    // Validation stops at a NUL too, which is valid text here.
    g_utf8_validate_len(text.data(), text.size(), &valid_end);
    const auto valid = static_cast<std::size_t>(valid_end - text.data());
    append_escaped(out, text.substr(0, valid));
    if (valid == text.size()) break;
    out += text[valid] == '\0' ? "\\u0000" : "\xEF\xBF\xBD";
    text.remove_prefix(valid + 1);
  }
  out += '"';
}

// Appends `value` as JSON text, which a script reads as the same value unless
// an object in it has a "__proto__" key: that sets the object's prototype in
// a script. Returns false when one has. Written straight into the script, so
// a long answer is copied once, into room reserved for it.
bool append_json(std::string& out, const Json& value) {
  bool plain = true;
  switch (value.type()) {
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        plain = append_json(out, item) && plain;
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (key == "__proto__") plain = false;
        append_string(out, key);
        out += ':';
        plain = append_json(out, item) && plain;
      }
      out += '}';
      break;
    }
    default:  // numbers, true, false, null, bytes
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return plain;
}

// About the length of `value`'s JSON text, for reserving it in one piece:
// growing a long text step by step costs more than writing it.
std::size_t text_size(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const auto& item : value) size += text_size(item) + 1;
      return size;
    }
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, item] : value.items()) size += key.size() + 4 + text_size(item);
      return size;
    }
    default:
      return 8;
  }
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  append_string(s, text);
  return s;
}

std::string answer_script(std::string_view id, bool ok, const Json& value) {
  // One argument, a literal array: the quickest call for the engine to read.
  std::string s(kAnswerFunction);
  s.reserve(s.size() + id.size() + text_size(value) + 32);
  s += "([";
  append_string(s, id);
  s += ok ? ",true," : ",false,";
  const std::size_t json_start = s.size();
  if (append_json(s, value)) {
    s += "]);";
  } else {
    // Such an answer travels as JSON text that the page parses.
    const std::string json = s.substr(json_start);
    s.resize(json_start);
    append_string(s, json);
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
