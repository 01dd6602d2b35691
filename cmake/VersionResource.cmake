# The version resource of a Windows program of ours, from the release version
# (VERSION, through project()): mlx_version_resource(OUTPUT <file.rc>
#   FILE_NAME <name.exe> DESCRIPTION <text>) writes a resource script that the
# program's own .rc includes. mlxkit32.exe uses it; a further program of the
# release (the Windows command line, mlxkit.exe) calls it the same way.
# The launcher templates keep their own fixed version resources
# (launcher/mlxstb32.rc, launcher16/resources.inc) and never use this.
set(MLX_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)

function(mlx_version_resource)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;FILE_NAME;DESCRIPTION" "")
  if(NOT arg_OUTPUT OR NOT arg_FILE_NAME OR NOT arg_DESCRIPTION)
    message(FATAL_ERROR "mlx_version_resource needs OUTPUT, FILE_NAME and DESCRIPTION")
  endif()
  set(MLX_RC_FILE_NAME ${arg_FILE_NAME})
  get_filename_component(MLX_RC_INTERNAL_NAME ${arg_FILE_NAME} NAME_WE)
  set(MLX_RC_DESCRIPTION ${arg_DESCRIPTION})
  configure_file(${MLX_VERSION_RESOURCE_TEMPLATE} ${arg_OUTPUT} @ONLY)
endfunction()
