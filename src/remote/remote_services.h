#pragma once

namespace quillon {

struct WebServerShared;

// Fills the supervisor's web entries: `ensureWebServer` (hands a needed
// (re)build to the "Web service" thread, never building or joining
// itself), `webSettings` ("WebEnab", "WebPort", "WebWhite"),
// `webServerStarved`, `postWebViews` (once per block: the views' pacing
// semaphores) and `stopServices` (the web server, then the RDS servers the
// entry already stopped). Starts the "Web service" thread.
void installRemoteHooks();

// The running program's shared server state (tests read its figures).
WebServerShared& webServerShared();

}  // namespace quillon
