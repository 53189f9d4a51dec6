#pragma once

#include <cstdint>

namespace quillon {

// The codecs a stream may ask for (the pages' codec numbers).
enum StreamCodec : int32_t {
  kCodecMp3 = 0,
  kCodecVorbis = 1,
  kCodecAac = 3,
};

// One entry point a loader resolves: its name and the table slot it fills.
struct LibraryEntryPoint {
  const char* name;
  void** slot;
};

// A run-time loaded library: the names tried in order, the entry points
// every one of which must resolve, and the handle once loaded.
struct StreamLibrary {
  const char* label;  // what streaming loses without it, for the loader line
  const char* const* names;
  int32_t nameCount;
  const LibraryEntryPoint* entries;
  int32_t entryCount;
  void* handle = nullptr;
  bool complete = false;
  bool quiet = false;  // a try whose failure another library may still make good
};

// Opens the library (the first of its names that loads, immediate binding)
// and resolves every entry point. Without the library it writes "Library %s
// not loaded. %s %s\n" (name, what is off, the loader's reason); with an
// entry point missing "Library %s loaded, but couldn't load all functions.
// %s\n"; true when the library is usable. A library that is loaded stays
// loaded; later calls only answer.
bool loadStreamLibrary(StreamLibrary& library);

// The four loaders (their tables in stream_library_api.h).
bool LoadShoutLibrary();
bool LoadSndfileLibrary();
bool LoadLameLibrary();
// The dedicated AAC library, or else FFmpeg's own AAC encoder behind the same
// entry points (avcodec_aac.h); the loader lines only when neither loads.
bool LoadFdkAacLibrary();

// Runs the four loaders once (sound files, MP3, AAC, then the server
// connection) and sets the process-wide flags: streaming is on when the
// server connection loads, each codec when its library loads.
void loadStreamingLibraries();

// Whether a stream in this codec can be encoded here.
bool streamCodecAvailable(int32_t codec);
// Marks a codec usable or not (the loaders; tests).
void setStreamCodecAvailable(int32_t codec, bool available);

}  // namespace quillon
