# Libraries the player opens itself at their first use (platform/loader) are not linked: the
# library's sources are compiled against their headers and told each one's soname, as
# ZOLK_SONAME_<NAME>="libname.so.N" (NAME: the file's base name without "lib", upper case).
include_guard(GLOBAL)

# zolk_on_demand_library(<target> <library file>...): the full paths pkg-config links.
function(zolk_on_demand_library target)
    foreach(file IN LISTS ARGN)
        get_filename_component(base ${file} NAME)
        string(REGEX REPLACE "^lib([^.]+)\\..*$" "\\1" stem ${base})
        string(TOUPPER ${stem} stem)
        string(REPLACE "-" "_" stem ${stem})
        set(soname ${base})
        execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers ERROR_QUIET)
        if(headers MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
            set(soname ${CMAKE_MATCH_1})
        endif()
        target_compile_definitions(${target} PRIVATE ZOLK_SONAME_${stem}="${soname}")
    endforeach()
endfunction()
