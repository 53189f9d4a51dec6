#pragma once

namespace quillon {

// Whether an address may be handed to the desktop's opener: http or https
// only, with a host, and no control characters or spaces.
bool isWebAddress(const char* url);

// Opens a web address with the desktop's opener (never through a shell);
// anything but an http or https address is refused with a message. The
// opener is replaceable for tests.
bool openWebAddress(const char* url);
using WebOpener = bool (*)(const char* url);
WebOpener setWebOpener(WebOpener opener);

}  // namespace quillon
