# qdrc_embed_assets(TARGET <target> DIR <dir> NAME <function> [DEPENDS <file>...])
#
# Embeds every file below <dir> into <target>: generates <function>.cpp/.hpp with the static
# table (Brotli streams, slot index, script hashes) and adds them to the target. The header is
# included as "<function>.hpp" and declares qdrc::shell::embedded::<function>().
#
# The table is regenerated when a file below <dir> changes (the generator's depfile), when
# files appear or vanish (the glob is re-checked at every build) and when one of DEPENDS changes
# — pass the stamp or output of the step that builds <dir>, if the folder is itself generated.
function(qdrc_embed_assets)
  cmake_parse_arguments(E "" "TARGET;DIR;NAME" "DEPENDS" ${ARGN})
  if(NOT E_TARGET OR NOT E_DIR OR NOT E_NAME)
    message(FATAL_ERROR "qdrc_embed_assets needs TARGET, DIR and NAME")
  endif()
  get_filename_component(dir "${E_DIR}" ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_NAME})
  file(MAKE_DIRECTORY ${out_dir})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  add_custom_command(
    OUTPUT ${out_dir}/${E_NAME}.cpp ${out_dir}/${E_NAME}.hpp
    COMMAND qdrc-embed-assets ${dir} ${out_dir}/${E_NAME}.cpp ${out_dir}/${E_NAME}.hpp
            ${E_NAME} ${out_dir}/${E_NAME}.d
    DEPENDS qdrc-embed-assets ${files} ${E_DEPENDS}
    DEPFILE ${out_dir}/${E_NAME}.d
    COMMENT "Embedding the files of ${dir}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out_dir}/${E_NAME}.cpp ${out_dir}/${E_NAME}.hpp)
  target_include_directories(${E_TARGET} PUBLIC ${out_dir})
  target_link_libraries(${E_TARGET} PUBLIC qdrc_shell_assets)
endfunction()
