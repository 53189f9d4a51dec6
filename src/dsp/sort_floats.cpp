#include "dsp/sort_floats.h"

namespace quillon {

void mergeSortFloats(float* values, float* scratch, int32_t first, int32_t last) {
  if (last <= first) return;
  const int32_t middle = first + (last - first) / 2;
  mergeSortFloats(values, scratch, first, middle);
  mergeSortFloats(values, scratch, middle + 1, last);
  // Already in order across the seam: nothing to merge.
  if (!(values[middle + 1] < values[middle])) return;
  int32_t left = first;
  int32_t right = middle + 1;
  int32_t out = first;
  while (left <= middle && right <= last) {
    // Strictly smaller from the right, so ties come from the left half.
    if (values[right] < values[left]) {
      scratch[out++] = values[right++];
    } else {
      scratch[out++] = values[left++];
    }
  }
  while (left <= middle) scratch[out++] = values[left++];
  while (right <= last) scratch[out++] = values[right++];
  for (int32_t i = first; i <= last; ++i) values[i] = scratch[i];
}

void sortFloats(float* values, float* scratch, int32_t n) {
  if (n < 2 || values == nullptr || scratch == nullptr) return;
  mergeSortFloats(values, scratch, 0, n - 1);
}

}  // namespace quillon
