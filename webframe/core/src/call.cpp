/*
 * Copies of an answer channel share one state, so only the first send among them reaches the sink.
 */
#include "webframe/call.hpp"

namespace webframe {

AnswerChannel::AnswerChannel(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

bool AnswerChannel::answered() const {
  return state_ && state_->answered.load(std::memory_order_acquire);
}

void AnswerChannel::send(bool ok, Json value) const {
  // The exchange sets and tests answered in one step, so two threads sending at once cannot both
  // pass.
  if (!state_ || state_->answered.exchange(true, std::memory_order_acq_rel)) return;
  if (state_->sink) state_->sink(ok, std::move(value));
}

}  // namespace webframe
