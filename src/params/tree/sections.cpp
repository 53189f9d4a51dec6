#include "params/tree/sections.h"

const SectionRowDef kSectionRows[kSectionRowCount] = {
#include "params/tree/section_table.inc"
};
