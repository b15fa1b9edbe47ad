// Discards the mouse and keyboard input that queued up while a long handler held the
// program's thread (a second click on Submit must not send everything again). The handler
// itself never lets events run; this runs when it is done, or just before it opens a modal
// box, which would run them anyway.
//
// A request to close a window that arrives meanwhile is held, not run: the program would end
// under the handler's feet, and its next box would stand over a form that is gone. Once the
// handler is done, ReplayHeldCloses hands the held requests back to the event loop.
#pragma once

namespace timesheet::forms {

void DiscardQueuedInput();
void ReplayHeldCloses();

}  // namespace timesheet::forms
