// The end of the program: the shutdown monitor's quit, carried out on the main thread only
// when nothing holds the program any more.
#pragma once

namespace kvrlaclient::ui {

/// Starts the monitor of the process's lock count; each quit it asks for is handed to the
/// main thread's event loop as QuitWhenIdle. False when it already runs.
bool StartShutdownMonitor();

/// The monitor's quit on the main thread: ends the event loop while the lock count is still
/// zero and no modal dialog is open. Otherwise nothing is closed or asked, and the monitor
/// waits again: for the last release, or, with the count at zero behind a modal dialog, for
/// that dialog to close.
void QuitWhenIdle();

}  // namespace kvrlaclient::ui
