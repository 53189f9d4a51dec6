#pragma once

// What the window asks of the parameter model, kept apart from the X11
// headers (their macros clash with the model's names).

#include <cstdint>

namespace quillon {

class InstanceSession;
class ModalThread;

// The modal thread serves the model's modal button requests: it is woken
// for each and runs one at a time.
void linkModalRequests(ModalThread& thread);
void unlinkModalRequests(ModalThread& thread);

// The session holds its window (null: none).
void setSessionWindow(InstanceSession* session, void* window);
void* sessionWindow(const InstanceSession* session);

// The GUI threads' CPU-affinity record (mode, unused, mask) from the
// session's "GUI Thread CPU core" choice and its mask. False (record
// untouched) without a session or either parameter.
bool readGuiAffinity(const InstanceSession* session, int32_t record[3]);

// The main window's place and size (x, y, width, height in 96-DPI units)
// and whether it is maximised, as the window has them, into the session's
// five "Main Window position" settings, each changed one marked as a
// change (so the settings file keeps it). The settings' lock is waited for
// `waitMs` at most: false when it was not had (nothing written; the caller
// tries again) or there is no session.
bool storeWindowGeometry(InstanceSession* session, const float geometry[4], bool maximized,
                         int32_t waitMs);

}  // namespace quillon
