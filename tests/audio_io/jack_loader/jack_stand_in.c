/* A stand-in for the JACK client library with only a few of its functions
   (no jack_port_get_latency_range among them), so that a program can load it
   in place of the real one and see what the loader does with missing
   functions. */
#include <jack/jack.h>
#include <stdarg.h>
#include <string.h>

static char serverName[64];
static char clientName[64];

jack_client_t* jack_client_open(const char* client_name, jack_options_t options,
                                jack_status_t* status, ...) {
  strncpy(clientName, client_name, sizeof clientName - 1);
  serverName[0] = '\0';
  if (options & JackServerName) {
    va_list rest;
    va_start(rest, status);
    strncpy(serverName, va_arg(rest, const char*), sizeof serverName - 1);
    va_end(rest);
  }
  if (status) *status = (jack_status_t)0;
  return (jack_client_t*)clientName;
}

jack_nframes_t jack_get_sample_rate(jack_client_t* client) {
  (void)client;
  return 44100;
}

char* jack_get_client_name(jack_client_t* client) { return (char*)client; }

/* What the stand-in was last asked to open, for the test to compare. */
const char* jack_stand_in_server_name(void) { return serverName; }
