# The name the compiler gives a source file (__FILE__, and so the error stop's address) is its path
# in the tree, "src/printer/PrinterPort.cpp", however the path reaches the compiler: whole, or
# relative to the directory the compiler runs in, as ccache spells it when it is told where the tree
# stands (CCACHE_BASEDIR, so that another clone of the tree reuses what this one compiled). The
# whole spellings are mapped where the options are set (here and in src/CMakeLists.txt); this maps
# the relative ones, which differ by the directory each target compiles in.
# In `out`: the option that maps `path`, as spelled relative to `from`, to `to`; nothing where the
# two are the same directory.
function(callora_relative_map out from path to)
  file(RELATIVE_PATH spelled ${from} ${path})
  string(REGEX REPLACE "/+$" "" spelled "${spelled}")
  if(spelled)
    set(${out} -fmacro-prefix-map=${spelled}/=${to} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(callora_name_sources_alike)
  get_property(layer_roots GLOBAL PROPERTY CALLORA_LAYER_ROOTS)
  set(directories ${PROJECT_SOURCE_DIR})
  set(targets)
  while(directories)
    list(POP_FRONT directories directory)
    get_property(below DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    get_property(here DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND directories ${below})
    list(APPEND targets ${here})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # The Makefile generators compile in the target's own build directory, the others in the top one.
    if(CMAKE_GENERATOR MATCHES "Makefiles")
      get_target_property(compiles_in ${target} BINARY_DIR)
    else()
      set(compiles_in ${CMAKE_BINARY_DIR})
    endif()
    set(maps)
    foreach(layer_root IN LISTS layer_roots)
      callora_relative_map(map ${compiles_in} ${layer_root} src/)
      list(APPEND maps ${map})
    endforeach()
    callora_relative_map(map ${compiles_in} ${PROJECT_SOURCE_DIR} "")
    list(APPEND maps ${map})
    target_compile_options(${target} PRIVATE ${maps})
  endforeach()
endfunction()
