/* A stand-in for the JACK client library with only a few of its functions
   (no jack_port_get_latency_range among them), so that a program can load it
   in place of the real one and see what the loader does with missing
   functions. */
#include <jack/jack.h>
#include <stdarg.h>
#include <string.h>

static char serverName[64];
/* Each open gets a client of its own (its name's buffer), four in turn. */
static char clientNames[4][64];
static int opens;
static int closes;
/* Set: the next open gives the client the previous open's address, as a
   library that freed that client and allocated the new one in its place. */
static int reuseNext;
static const char* fourthArgument;

void jack_stand_in_reuse_next_address(void) { reuseNext = 1; }

jack_client_t* jack_client_open(const char* client_name, jack_options_t options,
                                jack_status_t* status, ...) {
  if (reuseNext) --opens;
  reuseNext = 0;
  char* clientName = clientNames[opens++ % 4];
  strncpy(clientName, client_name, sizeof clientNames[0] - 1);
  serverName[0] = '\0';
  /* The loader's wrapper always passes a fourth argument; the stand-in keeps
     it whatever the flags say, so that a test sees what was passed on. */
  va_list rest;
  va_start(rest, status);
  fourthArgument = va_arg(rest, const char*);
  va_end(rest);
  if ((options & JackServerName) && fourthArgument)
    strncpy(serverName, fourthArgument, sizeof serverName - 1);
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
const char* jack_stand_in_fourth_argument(void) { return fourthArgument; }

/* One shutdown callback, called when the test says the server went away. It
   is kept past the client's close, as a call already under way in a library
   thread would still arrive. */
static JackShutdownCallback shutdownCallback;
static void* shutdownArg;

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg) {
  (void)client;
  shutdownCallback = callback;
  shutdownArg = arg;
}

/* Any port will do: the test tells the stand-in's answer from the
   wrapper's null. */
jack_port_t* jack_port_register(jack_client_t* client, const char* port_name, const char* port_type,
                                unsigned long flags, unsigned long buffer_size) {
  (void)client;
  (void)port_name;
  (void)port_type;
  (void)flags;
  (void)buffer_size;
  return (jack_port_t*)client;
}

int jack_client_close(jack_client_t* client) {
  (void)client;
  ++closes;
  return 0;
}

int jack_stand_in_closes(void) { return closes; }

void jack_stand_in_shut_down(void) {
  if (shutdownCallback) shutdownCallback(shutdownArg);
}
