# Generation of the settings tree: the committed table under
# src/params/tree/data is the source. One run of the generator writes the
# settings record's field list into build/src/settings (included as
# "settings/settings_fields.inc"), and the enumeration, the name table, the
# option lists, the tree rows, the held-value slots and the hook
# declarations into build/src/params/tree (included as "params/tree/...").
# Included from src/ before the libraries, so the step belongs to neither:
# the custom target ql_settings_tree drives it, and every library that reads
# a generated file depends on that target (ql_settings for the field list,
# ql_params for the rest), which orders the generation before their
# compiles in a parallel build from clean.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QL_TREE_DATA ${PROJECT_SOURCE_DIR}/src/params/tree/data)
set(QL_TREE_TOOL ${PROJECT_SOURCE_DIR}/tools/settings_tree)
set(QL_TREE_OUT ${PROJECT_BINARY_DIR}/src/params/tree)
set(QL_SETTINGS_OUT ${PROJECT_BINARY_DIR}/src/settings)
file(GLOB QL_TREE_TABLE CONFIGURE_DEPENDS ${QL_TREE_DATA}/*.tsv)
file(GLOB QL_TREE_SCRIPTS CONFIGURE_DEPENDS ${QL_TREE_TOOL}/*.py)
# The generated sources ql_params compiles (src/params/CMakeLists.txt). The
# rule expressions of the passes come in QL_PASS_READ_PARTS files of their
# own: in one file they take the compiler over a minute under the test
# preset's sanitizers.
set(QL_PASS_READ_PARTS 4)
set(QL_TREE_SOURCES
  ${QL_TREE_OUT}/choice_lists.cpp
  ${QL_TREE_OUT}/tree_rows.cpp)
math(EXPR ql_last_read_part "${QL_PASS_READ_PARTS} - 1")
foreach(part RANGE ${ql_last_read_part})
  list(APPEND QL_TREE_SOURCES ${QL_TREE_OUT}/pass_reads_${part}.cpp)
endforeach()
set(QL_TREE_OUTPUTS
  ${QL_TREE_SOURCES}
  ${QL_TREE_OUT}/param_ids.h
  ${QL_TREE_OUT}/id_table.inc
  ${QL_TREE_OUT}/choice_lists.h
  ${QL_TREE_OUT}/section_table.inc
  ${QL_TREE_OUT}/ui_table.inc
  ${QL_TREE_OUT}/tree_rows.h
  ${QL_TREE_OUT}/held_slots.h
  ${QL_TREE_OUT}/pass_hooks.h
  ${QL_SETTINGS_OUT}/settings_fields.inc)

add_custom_command(
  OUTPUT ${QL_TREE_OUTPUTS}
  COMMAND Python3::Interpreter ${QL_TREE_TOOL}/treegen.py ${QL_TREE_DATA} ${QL_TREE_OUT}
          ${QL_SETTINGS_OUT} ${QL_PASS_READ_PARTS}
  DEPENDS ${QL_TREE_TABLE} ${QL_TREE_SCRIPTS}
  COMMENT "Generating the settings tree from its table"
  VERBATIM)
add_custom_target(ql_settings_tree DEPENDS ${QL_TREE_OUTPUTS})
