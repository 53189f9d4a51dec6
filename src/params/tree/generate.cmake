# Generation of the settings tree: the committed table under data/ is the
# source; the generator writes the enumeration, the name table, the option
# lists and the settings record's field list into the build folder, where
# they are included as "params/tree/...".
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QL_TREE_DATA ${CMAKE_CURRENT_LIST_DIR}/data)
set(QL_TREE_TOOL ${PROJECT_SOURCE_DIR}/tools/settings_tree)
set(QL_TREE_OUT ${PROJECT_BINARY_DIR}/src/params/tree)
file(GLOB QL_TREE_TABLE CONFIGURE_DEPENDS ${QL_TREE_DATA}/*.tsv)
file(GLOB QL_TREE_SCRIPTS CONFIGURE_DEPENDS ${QL_TREE_TOOL}/*.py)
set(QL_TREE_OUTPUTS
  ${QL_TREE_OUT}/param_ids.h
  ${QL_TREE_OUT}/id_table.inc
  ${QL_TREE_OUT}/choice_lists.h
  ${QL_TREE_OUT}/choice_lists.cpp
  ${QL_TREE_OUT}/section_table.inc
  ${QL_TREE_OUT}/tree_rows.h
  ${QL_TREE_OUT}/tree_rows.cpp
  ${QL_TREE_OUT}/settings_fields.inc)

add_custom_command(
  OUTPUT ${QL_TREE_OUTPUTS}
  COMMAND Python3::Interpreter ${QL_TREE_TOOL}/treegen.py ${QL_TREE_DATA} ${QL_TREE_OUT}
  DEPENDS ${QL_TREE_TABLE} ${QL_TREE_SCRIPTS}
  COMMENT "Generating the settings tree from its table"
  VERBATIM)
add_custom_target(ql_settings_tree DEPENDS ${QL_TREE_OUTPUTS})
add_dependencies(ql_params ql_settings_tree)
target_sources(ql_params PRIVATE ${QL_TREE_OUTPUTS})
