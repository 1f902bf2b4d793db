// The application's one command handler for calls that are not plug-in calls.
#pragma once

#include "webframe/call.hpp"

namespace pelmo::app {

// Takes the record. For one of the six conversion command names it hands the
// command's task to the task runtime (never running any of it here) and
// returns true; the task answers the call once. For any other name it
// releases the record without answering and returns false, and the
// framework rejects the call with "Command NAME not found".
bool dispatch_command(webframe::CallRecord record);

}  // namespace pelmo::app
