/*
 * Opens the streaming libraries with dlopen() while the program runs and fills one table of
 * function pointers per library, so the program still starts where a library is absent. Each
 * loader describes its library in a static record that pairs entry point names with table slots;
 * loadStreamLibrary() opens and resolves it and keeps the handle in that record.
 * loadStreamingLibraries() runs the loaders once and stores the outcome for streamCodecAvailable()
 * to answer from. A table may be called through only after its loader has returned true.
 */
#include "audio_io/streaming/stream_libraries.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <iterator>

#include "audio_io/streaming/avcodec_aac.h"
#include "audio_io/streaming/stream_library_api.h"
#include "runtime/process_flags.h"

namespace quillon {

// These start out zeroed, so a pointer is null until a loader writes it. The static entry lists
// below hold the addresses of the members, so loading fills these very objects.
ShoutApi shoutApi{};
SndfileApi sndfileApi{};
LameApi lameApi{};
AacApi aacApi{};

namespace {

// Presents a typed function pointer as the void* slot a dlsym() result is stored in. This relies
// on function and data pointers sharing one representation, as POSIX systems with dlsym() provide.
// The cast drops the signature, so nothing checks that a name is paired with the right member.
template <typename T>
void** slotOf(T& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

// Index by codec number: 0 MP3, 1 Vorbis, 3 AAC.
std::atomic<bool> codecAvailable[4] = {};

}  // namespace

// The handle and `complete` stay in the record, so once a library is open later calls skip both
// steps and answer from them. When no name opened, the handle is still null and the next call
// tries all the names again.
bool loadStreamLibrary(StreamLibrary& library) {
  const char* tried = library.nameCount > 0 ? library.names[0] : "";
  const char* reason = "";
  if (library.handle == nullptr) {
    // Stops at the first name that opens. When all fail, the message carries the last name and its
    // reason: for the MP3 encoder that is libmp3lame.so.0, not libmp3lame.so.
    for (int32_t k = 0; k < library.nameCount && library.handle == nullptr; ++k) {
      tried = library.names[k];
      library.handle = dlopen(tried, RTLD_NOW);
      if (library.handle == nullptr) {
        // Read directly after the failed dlopen(), because a later call into the loader replaces
        // the message.
        const char* text = dlerror();
        reason = text != nullptr ? text : "";
      }
    }
    if (library.handle != nullptr) {
      library.complete = true;
      // A missing entry point does not end the loop: the remaining slots are still filled, the
      // missing one gets null, and a single null makes the whole library count as unusable.
      for (int32_t k = 0; k < library.entryCount; ++k) {
        void* found = dlsym(library.handle, library.entries[k].name);
        *library.entries[k].slot = found;
        if (found == nullptr) library.complete = false;
      }
    }
  }
  if (library.handle == nullptr) {
    if (!library.quiet)
      std::fprintf(stderr, "Library %s not loaded. %s %s\n", tried, library.label, reason);
    return false;
  }
  if (!library.complete) {
    if (library.quiet) return false;
    std::fprintf(stderr, "Library %s loaded, but couldn't load all functions. %s\n", tried,
                 library.label);
    return false;
  }
  return true;
}

bool LoadShoutLibrary() {
  static const char* const names[] = {"libshout.so.3"};
  ShoutApi& a = shoutApi;
  static const LibraryEntryPoint entries[] = {
      {"shout_init", slotOf(a.init)},
      {"shout_shutdown", slotOf(a.shutdown)},
      {"shout_new", slotOf(a.create)},
      {"shout_free", slotOf(a.free)},
      {"shout_set_agent", slotOf(a.setAgent)},
      {"shout_version", slotOf(a.version)},
      {"shout_get_error", slotOf(a.getError)},
      {"shout_set_protocol", slotOf(a.setProtocol)},
      {"shout_set_host", slotOf(a.setHost)},
      {"shout_get_host", slotOf(a.getHost)},
      {"shout_set_port", slotOf(a.setPort)},
      {"shout_get_port", slotOf(a.getPort)},
      {"shout_set_user", slotOf(a.setUser)},
      {"shout_get_user", slotOf(a.getUser)},
      {"shout_set_password", slotOf(a.setPassword)},
      {"shout_get_password", slotOf(a.getPassword)},
      {"shout_set_mount", slotOf(a.setMount)},
      {"shout_get_mount", slotOf(a.getMount)},
      {"shout_set_public", slotOf(a.setPublic)},
      {"shout_get_public", slotOf(a.getPublic)},
      {"shout_set_tls", slotOf(a.setTls)},
      {"shout_set_ca_directory", slotOf(a.setCaDirectory)},
      {"shout_set_ca_file", slotOf(a.setCaFile)},
      {"shout_set_meta", slotOf(a.setMeta)},
      {"shout_set_metadata", slotOf(a.setMetadata)},
      {"shout_metadata_new", slotOf(a.metadataNew)},
      {"shout_metadata_add", slotOf(a.metadataAdd)},
      {"shout_metadata_free", slotOf(a.metadataFree)},
      {"shout_get_meta", slotOf(a.getMeta)},
      {"shout_get_connected", slotOf(a.getConnected)},
      {"shout_send", slotOf(a.send)},
      {"shout_send_raw", slotOf(a.sendRaw)},
      {"shout_get_format", slotOf(a.getFormat)},
      {"shout_set_format", slotOf(a.setFormat)},
      {"shout_open", slotOf(a.open)},
      {"shout_close", slotOf(a.close)},
      {"shout_set_audio_info", slotOf(a.setAudioInfo)},
  };
  static StreamLibrary library{"Streaming is disabled.", names, 1, entries,
                               static_cast<int32_t>(std::size(entries))};
  return loadStreamLibrary(library);
}

bool LoadSndfileLibrary() {
  static const char* const names[] = {"libsndfile.so.1"};
  SndfileApi& a = sndfileApi;
  static const LibraryEntryPoint entries[] = {
      {"sf_close", slotOf(a.close)},
      {"sf_version_string", slotOf(a.versionString)},
      {"sf_strerror", slotOf(a.strerror)},
      {"sf_writef_float", slotOf(a.writeFloatFrames)},
      {"sf_open_virtual", slotOf(a.openVirtual)},
      {"sf_command", slotOf(a.command)},
  };
  static StreamLibrary library{"Ogg Vorbis streaming is disabled.", names, 1, entries,
                               static_cast<int32_t>(std::size(entries))};
  return loadStreamLibrary(library);
}

bool LoadLameLibrary() {
  // The development link first, then the run-time package's name.
  static const char* const names[] = {"libmp3lame.so", "libmp3lame.so.0"};
  LameApi& a = lameApi;
  static const LibraryEntryPoint entries[] = {
      {"get_lame_version", slotOf(a.version)},
      {"lame_encode_flush", slotOf(a.encodeFlush)},
      {"lame_close", slotOf(a.close)},
      {"lame_init", slotOf(a.init)},
      {"lame_encode_buffer_float", slotOf(a.encodeFloat)},
      {"lame_init_params", slotOf(a.initParams)},
      {"lame_mp3_tags_fid", slotOf(a.tagsToFile)},
      {"lame_set_bWriteVbrTag", slotOf(a.setWriteVbrTag)},
      {"lame_set_quality", slotOf(a.setQuality)},
      {"lame_set_brate", slotOf(a.setBitrate)},
      {"lame_set_VBR", slotOf(a.setVbr)},
      {"lame_set_VBR_mean_bitrate_kbps", slotOf(a.setVbrMeanKbps)},
      {"lame_set_VBR_max_bitrate_kbps", slotOf(a.setVbrMaxKbps)},
      {"lame_set_num_channels", slotOf(a.setChannels)},
      {"lame_set_in_samplerate", slotOf(a.setInRate)},
      {"lame_set_out_samplerate", slotOf(a.setOutRate)},
      {"lame_set_errorf", slotOf(a.setErrorReport)},
      {"lame_set_debugf", slotOf(a.setDebugReport)},
      {"lame_set_msgf", slotOf(a.setMessageReport)},
  };
  static StreamLibrary library{"MP3 streaming is disabled.", names, 2, entries,
                               static_cast<int32_t>(std::size(entries))};
  return loadStreamLibrary(library);
}

bool LoadFdkAacLibrary() {
  static const char* const names[] = {"libfdk-aac.so.2"};
  AacApi& a = aacApi;
  static const LibraryEntryPoint entries[] = {
      {"aacEncGetLibInfo", slotOf(a.getLibInfo)},
      {"aacEncOpen", slotOf(a.open)},
      {"aacEncoder_SetParam", slotOf(a.setParam)},
      {"aacEncEncode", slotOf(a.encode)},
      {"aacEncClose", slotOf(a.close)},
  };
  static StreamLibrary library{"AAC streaming is disabled.", names, 1, entries,
                               static_cast<int32_t>(std::size(entries))};
  // Set before the first try; otherwise a line would announce that AAC is disabled while FFmpeg's
  // encoder may still take over.
  library.quiet = true;
  if (loadStreamLibrary(library)) return true;
  if (loadAvcodecAac(aacApi, true)) {
    std::fprintf(stderr, "Library %s not loaded: AAC streams use FFmpeg's AAC encoder.\n",
                 names[0]);
    return true;
  }
  // Neither: both say why.
  library.quiet = false;
  // With `quiet` off, a library that did not open is tried again, which yields a fresh reason for
  // the message; one that opened but is incomplete goes straight to its message. The results are
  // ignored because both tries have already failed.
  loadStreamLibrary(library);
  loadAvcodecAac(aacApi, false);
  return false;
}

void loadStreamingLibraries() {
  static std::atomic<bool> done{false};
  // exchange() sets the flag and returns its old value in one step, so two threads arriving
  // together cannot both run the loaders.
  if (done.exchange(true)) return;
  setStreamCodecAvailable(kCodecVorbis, LoadSndfileLibrary());
  setStreamCodecAvailable(kCodecMp3, LoadLameLibrary());
  setStreamCodecAvailable(kCodecAac, LoadFdkAacLibrary());
  streamingLibrariesLoaded = LoadShoutLibrary() ? 1 : 0;
}

bool streamCodecAvailable(int32_t codec) {
  // Number 2 lies inside the array but belongs to no codec, so it is refused even if something was
  // stored there. The range tests come first because they guard the index.
  return codec >= 0 && codec < 4 && codec != 2 && codecAvailable[codec].load();
}

// Numbers outside 0 to 3 are ignored, which keeps the store inside the array.
void setStreamCodecAvailable(int32_t codec, bool available) {
  if (codec >= 0 && codec < 4) codecAvailable[codec].store(available);
}

}  // namespace quillon
