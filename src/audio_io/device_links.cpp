/*
 * Defines the process-wide device-link tables, which start out empty.
 */
#include "audio_io/device_links.h"

namespace quillon {

SoundCardRecord soundCardRecords[kSoundCardRecords];
DeviceLinkTable deviceLinkTable;
HostApiBufferOverride hostApiBufferOverrides[kHostApiTypes];

}  // namespace quillon
