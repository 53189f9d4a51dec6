/*
 * Defines the settings-file section table, its rows included from a separate list.
 */
#include "params/tree/sections.h"

namespace quillon {

const SectionRowDef kSectionRows[kSectionRowCount] = {
#include "params/tree/section_table.inc"
};

}  // namespace quillon
