#pragma once
#include <cstdint>

#include "params/tree/param_ids.h"

namespace quillon {

// The first item of each of the thirteen settings of an EON service (the
// items of service s follow at + s).
inline constexpr int32_t kEonFamilies[] = {
    PARAM_UECP_EonOn_S000,      PARAM_UECP_EonPsnSelection_S000, PARAM_UECP_EonPsnPi_S000,
    PARAM_UECP_EonPsnPs_S000,   PARAM_UECP_EonPsnPty_S000,       PARAM_PSN_SendPIN_S000,
    PARAM_UECP_EonPsnPin_S000,  PARAM_UECP_EonPsnTp_S000,        PARAM_UECP_EonPsnTa_S000,
    PARAM_PSN_SendLinkage_S000, PARAM_UECP_EonPsnLink_S000,      PARAM_UECP_EonPsnAf_S000,
    PARAM_PSN_SendBurst14B_S000};

}  // namespace quillon
