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

}  // namespace quillon
