# The templates, byte for byte the files that mlxkit32.exe carries as its
# resources 5010 and 5000, as a source file that defines BuiltTemplates().
# mlx_embed_templates(OUTPUT_VARIABLE DIRECTORY [DEPENDS targets...]) embeds
# the two files of DIRECTORY, which a build must have made before: the cross
# build (for the native mlxkit), or the targets named after DEPENDS in this
# same build (for mlxkit.exe).
function(mlx_embed_templates out_var directory)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(template_files "")
  set(template_args "")
  foreach(entry "5010;mlxstb32.exe" "5000;MLXSTB.EXE")
    list(GET entry 0 id)
    list(GET entry 1 name)
    set(file ${directory}/${name})
    list(APPEND template_files ${file})
    list(APPEND template_args -DTEMPLATE_${id}=${file})
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/built_templates.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} ${template_args}
            -P ${PROJECT_SOURCE_DIR}/mlxkit/command/embed_templates.cmake
    DEPENDS ${template_files} ${arg_DEPENDS} ${PROJECT_SOURCE_DIR}/mlxkit/command/embed_templates.cmake
    COMMENT "Embedding the launcher templates of ${directory}"
    VERBATIM)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
