// One command call from the page, as the framework hands it to a command handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace webframe {

using Json = nlohmann::json;

// The call's arguments: a JSON value (normally an object), or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

// Delivers exactly one answer to the page's pending call. Copies share one
// state, so the framework can keep a copy and answer a call that a handler
// refused; every answer after the first is dropped.
class AnswerChannel {
 public:
  // ok = true resolves the page's call with value, false rejects it.
  using Sink = std::function<void(bool ok, Json value)>;

  AnswerChannel() = default;
  explicit AnswerChannel(Sink sink);

  void resolve(Json value) const { send(true, std::move(value)); }
  void reject(Json value) const { send(false, std::move(value)); }
  bool answered() const;

 private:
  void send(bool ok, Json value) const;

  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Header {
  std::string name;
  std::string value;
};

struct CallMessage {
  std::string command;  // exactly as the page sent it
  Payload payload;
  std::string webview_label;
  std::vector<Header> headers;
};

// One permission entry that granted a plug-in call.
struct PermissionEntry {
  std::optional<std::uint64_t> scope_id;
};

// The verdict of the permission tables on one plug-in call.
struct PermissionVerdict {
  enum class Outcome { Granted, Denied, NotAllowed };
  Outcome outcome = Outcome::NotAllowed;
  std::vector<PermissionEntry> entries;  // the matching grants, when granted
};

struct CallRecord {
  CallMessage message;
  AnswerChannel answer;
  std::optional<std::vector<PermissionEntry>> permissions;
};

// Takes ownership of the record; returns true when it took the call. A handler
// that returns false has not answered the call: the framework does.
using CommandHandler = std::function<bool(CallRecord)>;

}  // namespace webframe
