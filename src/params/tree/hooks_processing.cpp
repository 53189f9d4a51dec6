// Hooks of the processing pages: rules over several items of a page.
#include "params/tree/parametric_eq.h"
#include "params/tree/tree_rows.h"

namespace {

const ParametricEq kMainEq{PARAM_equalizer_peq, PARAM_EQ_PEQ_on, PARAM_EQ_PEQ_legacy, PARAM_EQ_PEQ_Gain_0,
                           PARAM_EQ_PEQ_Frequency_0, PARAM_EQ_PEQ_Q_0,
                           {PARAM_EQ_PEQ_Gain_LF, PARAM_EQ_PEQ_Frequency_LF, PARAM_EQ_PEQ_Q_LF, PARAM_EQ_PEQ_Gain_HF,
                            PARAM_EQ_PEQ_Frequency_HF, PARAM_EQ_PEQ_Q_HF, PARAM_EQ_PEQ_Gain_LF_ZUVIV,
                            PARAM_EQ_PEQ_Frequency_LF_ZUVIV, PARAM_EQ_PEQ_Q_LF_ZUVIV}};

const ParametricEq kLowLevelBoostEq{PARAM_Llb_peq, PARAM_Llb_PEQ_on, PARAM_Llb_PEQ_legacy, PARAM_Llb_PEQ_Gain_0,
                                    PARAM_Llb_PEQ_Frequency_0, PARAM_Llb_PEQ_Q_0,
                                    {PARAM_Llb_PEQ_Gain_LF, PARAM_Llb_PEQ_Frequency_LF, PARAM_Llb_PEQ_Q_LF,
                                     PARAM_Llb_PEQ_Gain_HF, PARAM_Llb_PEQ_Frequency_HF, PARAM_Llb_PEQ_Q_HF}};

}  // namespace

void treeHook_equalizerEditable(TreeContext& ctx, TreeItem*) { parametricEqEditable(ctx.sink, kMainEq); }
void treeHook_equalizerCurve(TreeContext& ctx, TreeItem*) { parametricEqRefresh(ctx.sink, kMainEq); }
void treeHook_llbEditable(TreeContext& ctx, TreeItem*) { parametricEqEditable(ctx.sink, kLowLevelBoostEq); }
void treeHook_llbCurve(TreeContext& ctx, TreeItem*) { parametricEqRefresh(ctx.sink, kLowLevelBoostEq); }
