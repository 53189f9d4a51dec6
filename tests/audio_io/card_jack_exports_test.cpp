/*
 * Compares two lookups of the same JACK names: one in the global symbol scope, one in the loaded
 * libjack alone. For the names in the table, the two addresses must differ, and the global one
 * must lie in the same object as LoadJackLibrary.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "audio_io/devices/jack_loader.h"

namespace quillon {
namespace {

// The program exports its JACK wrappers: a lookup in the global scope, the
// one the shared PortAudio's calls go through, finds them and not the
// functions of the libjack PortAudio was linked with.
TEST(JackExports, GlobalLookupFindsTheProgramsWrappers) {
  const char* names[] = {"jack_client_open",
                         "jack_client_close",
                         "jack_set_process_callback",
                         "jack_port_register",
                         "jack_get_ports",
                         "jack_port_get_buffer",
                         "jack_get_buffer_size",
                         "jack_activate",
                         "jack_deactivate",
                         "jack_port_name",
                         "jack_connect",
                         "jack_disconnect",
                         "jack_get_sample_rate",
                         "jack_port_get_latency_range",
                         "jack_client_name_size",
                         "jack_get_client_name",
                         "jack_port_by_name",
                         "jack_port_name_size",
                         "jack_port_connected",
                         "jack_port_disconnect",
                         "jack_on_shutdown",
                         "jack_set_sample_rate_callback",
                         "jack_set_xrun_callback",
                         "jack_frame_time",
                         "jack_set_error_function",
                         "jack_port_unregister"};
  void* program = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(program, nullptr);
  const JackLibrary& library = LoadJackLibrary();
  // With glibc RTLD_DEFAULT is a null pointer, so a null handle would turn the second lookup below
  // into another global one.
  ASSERT_NE(library.handle, nullptr) << "libjack.so.0 is not installed";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The global scope is searched with the executable first, so a wrapper left out of its dynamic
    // symbol table would let a later library answer.
    void* global = dlsym(RTLD_DEFAULT, name);
    void* real = dlsym(library.handle, name);
    ASSERT_NE(global, nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_NE(global, real);
    Dl_info where{};
    ASSERT_NE(dladdr(global, &where), 0);
    Dl_info self{};
    // Different addresses alone do not prove the wrapper was found, since a third library could
    // define the name. The file holding LoadJackLibrary settles it.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&LoadJackLibrary), &self), 0);
    EXPECT_STREQ(where.dli_fname, self.dli_fname);
  }
  dlclose(program);
}

}  // namespace
}  // namespace quillon
