// Discards the mouse and keyboard input that queued up while a long handler held the
// program's thread (a second click on Submit must not send everything again). The handler
// itself never lets events run; this runs when it is done, or just before it opens a modal
// box, which would run them anyway.
#pragma once

namespace timesheet::forms {

void DiscardQueuedInput();

}  // namespace timesheet::forms
