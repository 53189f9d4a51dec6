#pragma once
#include <cstddef>
#include <cstdint>

namespace quillon {

// Lists typed on the RDS pages, turned into what the encoder takes. The
// texts come from users and remote clients: every reader stops at the
// text's capacity, writes no more than it is given room for, and rejects a
// text it cannot read whole, so the encoder keeps its previous list.

// Reads up to `maxNumbers` decimal integers (a leading '-' makes one
// negative) separated by blanks, tabs, line breaks, commas or semicolons;
// numbers beyond `maxNumbers` are ignored. In list mode a semicolon or a
// line break also ends the current list, as -1 does. Returns the count of
// numbers written (0 for an empty text), or -1 when the text holds any
// other character, a lone '-' or a number of more than six digits.
int32_t parseSeparatedList(const char* text, size_t capacity, int32_t* numbers, int32_t maxNumbers,
                           bool listMode);

// The encoder's 32 extended group sequences of up to 32 groups each.
constexpr int32_t kRdsExtendedLists = 32;
constexpr int32_t kRdsExtendedListLength = 32;
struct RdsExtendedGroupLists {
  int32_t length[kRdsExtendedLists];
  int32_t groups[kRdsExtendedLists][kRdsExtendedListLength];
};

// Empties `lists` and fills them from the numbers of an extended group
// sequence: the first non-negative number is a list index L, each
// following one is appended to list L, a negative number ends the list and
// the number after it is the next index. Groups of an index outside 0..31
// and groups beyond a list's 32 are dropped.
void fillExtendedGroupLists(const int32_t* numbers, int32_t count, RdsExtendedGroupLists& lists);

// Reads an alternative-frequency list: FM frequencies in MHz on the
// 100 kHz raster from 87.6 to 107.9 ("87.6", "101", "99.10"), separated as
// above, each turned into its AF code 1..204 (0.1 MHz steps above
// 87.5 MHz). At most `maxCodes` are written; further ones are ignored.
// Returns the count, or -1 when an entry is not such a frequency.
int32_t parseAfFrequencies(const char* text, size_t capacity, uint8_t* codes, int32_t maxCodes);

// The monitoring text of `count` groups of one type among `total` groups
// of every type: "0" for none, else "count (share %)" with the share
// computed in single precision (a total below 1 counts as 1); written into
// `out` of `size` bytes.
void formatRdsGroupShare(int64_t count, int64_t total, char* out, size_t size);

}  // namespace quillon
