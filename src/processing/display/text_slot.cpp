#include "processing/display/text_slot.h"

#include <cstring>

namespace quillon {

bool TextSlot::differs() const { return std::strncmp(stored, typed, 32) != 0; }

void TextSlot::set(bool toStored, const char* text) {
  char* target = toStored ? stored : typed;
  std::strncpy(target, text ? text : "", 32);  // pads the rest with zeros
  target[32] = '\0';
}

}  // namespace quillon
